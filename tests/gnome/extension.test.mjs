// SPDX-License-Identifier: MIT
// The GNOME Shell extension under node, with stand-in GNOME modules
// (stand-ins/) and a stand-in app: a real Unix socket server named in a real
// cli.json, answering as the app's control server does. Strangers, programs
// other than the app that listen where a cli.json points, run as processes
// of their own, so the kernel names them for what they are.
import {world, resetWorld, fireTimers} from './stand-ins/world.mjs';

import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {afterEach, beforeEach, describe, test} from 'node:test';

const {default: QuillfernConnector} = await import('../../shell/gnome/extension.js');
const metadata = JSON.parse(fs.readFileSync(new URL('../../shell/gnome/metadata.json', import.meta.url)));

const APP_PID = process.pid;
const CLIPBOARD = 1;
const PRIMARY = 0;
const MAX_TEXT = 8000000;

async function waitFor(condition, what, limitMs = 20000) {
    const end = Date.now() + limitMs;
    while (!condition()) {
        if (Date.now() > end)
            assert.fail(`timed out waiting for ${what}`);
        await new Promise(resolve => setTimeout(resolve, 5));
    }
}

// Lets pending callbacks (clipboard reads, file reads) run.
async function settle() {
    for (let i = 0; i < 20; ++i)
        await new Promise(resolve => setImmediate(resolve));
    await new Promise(resolve => setTimeout(resolve, 50));
}

// The app's control server, in this process: a hello or a copy with the
// right token is answered done, anything else gets no answer.
class Listener {
    constructor(socketPath, token = 'a'.repeat(32)) {
        this.path = socketPath;
        this.token = token;
        this.requests = [];
    }

    async start() {
        this.server = net.createServer(socket => {
            const chunks = [];
            socket.on('data', chunk => {
                chunks.push(chunk);
                if (!chunk.includes(10))
                    return;
                const request = JSON.parse(Buffer.concat(chunks).toString('utf8'));
                this.requests.push(request);
                if (request.token === this.token)
                    socket.end(`${JSON.stringify({code: 0, out: ''})}\n`);
                else
                    socket.end();
            });
            socket.on('error', () => {});
        });
        await new Promise(resolve => this.server.listen(this.path, resolve));
        return this;
    }

    async stop() {
        await new Promise(resolve => this.server.close(resolve));
    }

    get copies() {
        return this.requests.filter(r => r.args[0] !== 'gnome-hello');
    }

    get hellos() {
        return this.requests.filter(r => r.args[0] === 'gnome-hello').length;
    }
}

// Another program that took the place a stale cli.json names: a process of
// its own, listening at `socketPath` and answering like the app (a hello
// with the pid it claims to be, anything else done). It keeps every byte it
// receives.
class Stranger {
    constructor(socketPath, claimedPid) {
        this.path = socketPath;
        this.claimedPid = claimedPid;
        this.log = `${socketPath}.received`;
    }

    async start() {
        const script = `
            const net = require('net');
            const fs = require('fs');
            const [path, pid, log] = process.argv.slice(1);
            fs.writeFileSync(log, '');
            net.createServer(socket => {
                let line = '';
                socket.on('data', chunk => {
                    fs.appendFileSync(log, chunk);
                    line += chunk;
                    if (!line.includes('\\n'))
                        return;
                    const reply = line.includes('gnome-hello') ? {code: 0, out: '', pid: Number(pid)} : {code: 0, out: ''};
                    socket.end(JSON.stringify(reply) + '\\n');
                });
                socket.on('error', () => {});
            }).listen(path, () => process.stdout.write('ready\\n'));`;
        this.child = spawn(process.execPath, ['-e', script, this.path, String(this.claimedPid), this.log],
            {stdio: ['ignore', 'pipe', 'inherit']});
        await new Promise((resolve, reject) => {
            this.child.stdout.once('data', resolve);
            this.child.once('exit', () => reject(new Error('the stranger did not start')));
        });
        this.pid = this.child.pid;
        return this;
    }

    async stop() {
        if (this.child.exitCode === null && this.child.signalCode === null) {
            const exited = new Promise(resolve => this.child.once('exit', resolve));
            this.child.kill();
            await exited;
        }
    }

    get received() {
        return fs.readFileSync(this.log, 'utf8');
    }
}

// The id of a process that has ended: what a stale cli.json names.
async function endedPid() {
    const child = spawn(process.execPath, ['-e', ''], {stdio: 'ignore'});
    await new Promise(resolve => child.once('exit', resolve));
    return child.pid;
}

let scratch;
let extension;
let listeners;

function writeEndpoint(endpoint) {
    const dir = path.join(scratch, 'data', 'com.quillfernapp.desktop');
    fs.mkdirSync(dir, {recursive: true});
    fs.writeFileSync(path.join(dir, 'cli.json'), JSON.stringify(endpoint));
}

let sockets = 0;
function socketPath() {
    sockets += 1;
    return path.join(scratch, 'sockets', `control-${sockets}`);
}

async function startApp() {
    const listener = await new Listener(socketPath()).start();
    listeners.push(listener);
    writeEndpoint({path: listener.path, pid: APP_PID, token: listener.token});
    return listener;
}

// A stranger at `socketPath`, named with `pid` in a cli.json, claiming to be
// that pid.
async function startStranger(where, pid) {
    const stranger = await new Stranger(where, pid).start();
    listeners.push(stranger);
    writeEndpoint({path: where, pid, token: 'a'.repeat(32)});
    return stranger;
}

function copy(offer) {
    world.clipboard = {types: offer.types, content: offer.content ?? {}, text: offer.text ?? null};
    world.selection.emit(CLIPBOARD);
}

beforeEach(() => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'qf-gnome-'));
    fs.mkdirSync(path.join(scratch, 'runtime'));
    fs.mkdirSync(path.join(scratch, 'sockets'));
    resetWorld({dataDir: path.join(scratch, 'data'), runtimeDir: path.join(scratch, 'runtime')});
    listeners = [];
    extension = new QuillfernConnector(metadata);
});

afterEach(async () => {
    extension.disable();
    for (const listener of listeners)
        await listener.stop().catch(() => {});
    fs.rmSync(scratch, {recursive: true, force: true});
});

// Enables the extension with an app running and waits until its first
// hello has reached the app.
async function enableWithApp() {
    const app = await startApp();
    extension.enable();
    await waitFor(() => app.hellos >= 1 && extension._channel?.proven, 'the first hello');
    return app;
}

describe('copy reporting', () => {
    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]);
    const rows = [
        {
            name: 'a password manager hint wins over text and files',
            offer: {types: ['text/plain', 'text/uri-list', 'x-kde-passwordManagerHint'],
                content: {'text/uri-list': 'file:///tmp/a\n'}, text: 'secret'},
            expect: {args: ['gnome-copied', 'org.gnome.TextEditor', 'concealed'], input: ''},
        },
        {
            name: 'file URIs become paths; other lines and bad URIs are left out',
            offer: {types: ['text/uri-list', 'text/plain'],
                content: {'text/uri-list': 'file:///tmp/a%20b.txt\r\nhttps://example.org/\nfile:///tmp/c\nfile:///tmp/%zz\n'},
                text: 'ignored'},
            expect: {args: ['gnome-copied', 'org.gnome.TextEditor', 'files'], input: '/tmp/a b.txt\n/tmp/c'},
        },
        {
            name: "GNOME's copied-files type alone reads the URI list too",
            offer: {types: ['x-special/gnome-copied-files'], content: {'text/uri-list': 'file:///srv/x'}},
            expect: {args: ['gnome-copied', 'org.gnome.TextEditor', 'files'], input: '/srv/x'},
        },
        {
            name: 'a URI list with web links only is reported as text',
            offer: {types: ['text/uri-list', 'text/plain'], content: {'text/uri-list': 'https://example.org/\n'},
                text: 'https://example.org/'},
            expect: {args: ['gnome-copied', 'org.gnome.TextEditor', 'text'], input: 'https://example.org/'},
        },
        ...['text/plain;charset=utf-8', 'UTF8_STRING', 'text/plain', 'STRING', 'TEXT'].map(type => ({
            name: `a picture offered with ${type} is reported as text`,
            offer: {types: ['image/png', type], content: {'image/png': png}, text: 'caption'},
            expect: {args: ['gnome-copied', 'org.gnome.TextEditor', 'text'], input: 'caption'},
        })),
        {
            name: 'text of exactly the longest length goes whole',
            offer: {types: ['UTF8_STRING'], text: 'é'.repeat(MAX_TEXT)},
            expect: {args: ['gnome-copied', 'org.gnome.TextEditor', 'text'], input: 'é'.repeat(MAX_TEXT)},
        },
        {name: 'one unit longer sends nothing', offer: {types: ['UTF8_STRING'], text: 'x'.repeat(MAX_TEXT + 1)}},
        {name: 'an empty text sends nothing', offer: {types: ['UTF8_STRING'], text: ''}},
        {name: 'no text at all sends nothing', offer: {types: ['application/x-custom'], text: null}},
    ];

    for (const row of rows) {
        test(row.name, async () => {
            world.focusAppId = 'org.gnome.TextEditor.desktop';
            const app = await enableWithApp();
            copy(row.offer);
            if (row.expect) {
                await waitFor(() => app.copies.length >= 1, 'the copy');
                assert.deepEqual(app.copies[0], {token: app.token, ...row.expect});
            } else {
                await settle();
            }
            // Nothing else went out for this copy: the next one is the only other.
            copy({types: ['UTF8_STRING'], text: 'marker'});
            await waitFor(() => app.copies.some(r => r.input === 'marker'), 'the marker copy');
            assert.equal(app.copies.length, row.expect ? 2 : 1);
        });
    }

    test('the longest text of control characters fits the line the app reads', async () => {
        const app = await enableWithApp();
        // Each unit is written as a six-byte escape: the heaviest line a copy can make.
        const text = '\u0001'.repeat(MAX_TEXT);
        copy({types: ['UTF8_STRING'], text});
        await waitFor(() => app.copies.length === 1, 'the large copy', 60000);
        assert.equal(app.copies[0].input.length, MAX_TEXT);
        assert.equal(app.copies[0].input, text);
    });

    test('the source is the focused app without .desktop, else the window class, else empty', async () => {
        const app = await enableWithApp();
        const cases = [
            [{appId: 'org.gnome.Nautilus.desktop', windowClass: 'Nautilus'}, 'org.gnome.Nautilus'],
            [{appId: null, windowClass: 'firefox'}, 'firefox'],
            [{appId: 'window:17', windowClass: 'xterm'}, 'xterm'],
            [{appId: null, windowClass: null}, ''],
        ];
        for (const [i, [focus, source]] of cases.entries()) {
            world.focusAppId = focus.appId;
            world.focusWindowClass = focus.windowClass;
            copy({types: ['UTF8_STRING'], text: `copy ${i}`});
            await waitFor(() => app.copies.length === i + 1, `copy ${i}`);
            assert.deepEqual(app.copies[i].args, ['gnome-copied', source, 'text']);
        }
    });

    test('a change of the primary selection is not a copy', async () => {
        const app = await enableWithApp();
        world.clipboard = {types: ['UTF8_STRING'], content: {}, text: 'selected'};
        world.selection.emit(PRIMARY);
        await settle();
        assert.equal(app.copies.length, 0);
    });
});

describe('picture hand-off', () => {
    const png = n => new Uint8Array([0x89, 0x50, 0x4e, 0x47, n]);

    test('each picture becomes an owner-only file with the monotonic time and the count', async () => {
        world.focusWindowClass = 'gimp';
        const app = await enableWithApp();
        world.monotonic = 123456789;
        // Two copies within the same microsecond: the count keeps the names apart.
        copy({types: ['image/png'], content: {'image/png': png(1)}});
        copy({types: ['image/png'], content: {'image/png': png(2)}});
        await waitFor(() => app.copies.length === 2, 'two pictures');
        const runtime = world.runtimeDir;
        const expected = [1, 2].map(n => path.join(runtime, `quillfern-gnome-123456789-${n}.png`));
        assert.deepEqual(app.copies.map(r => r.args).sort(), expected.map(p => ['gnome-picture', 'gimp', p]));
        assert.ok(app.copies.every(r => r.input === ''));
        for (const [i, file] of expected.entries()) {
            assert.deepEqual(new Uint8Array(fs.readFileSync(file)), png(i + 1));
            assert.equal(fs.statSync(file).mode & 0o777, 0o600);
        }
    });

    test('the count starts again from 1 after the extension is enabled again', async () => {
        const app = await enableWithApp();
        copy({types: ['image/png'], content: {'image/png': png(1)}});
        await waitFor(() => app.copies.length === 1, 'first picture');
        extension.disable();
        extension.enable();
        world.monotonic += 10;
        copy({types: ['image/png'], content: {'image/png': png(2)}});
        await waitFor(() => app.copies.length === 2, 'second picture');
        assert.match(app.copies[1].args[2], /quillfern-gnome-\d+-1\.png$/);
    });

    test('an empty or too large picture is dropped; a failed write only warns', async t => {
        const warn = t.mock.method(console, 'warn', () => {});
        const app = await enableWithApp();
        copy({types: ['image/png'], content: {'image/png': new Uint8Array(0)}});
        copy({types: ['image/png'], content: {'image/png': new Uint8Array(40 * 1024 * 1024 + 1)}});
        world.writeFailure = 'No space left on device';
        copy({types: ['image/png'], content: {'image/png': png(3)}});
        await waitFor(() => warn.mock.callCount() === 1, 'the warning');
        assert.equal(warn.mock.calls[0].arguments[0],
            'Quillfern Connector: could not hand over a picture: No space left on device');
        await settle();
        assert.equal(app.copies.length, 0);
        assert.deepEqual(fs.readdirSync(world.runtimeDir), []);
    });
});

describe('the control connection', () => {
    test('the app restarted elsewhere: the request is sent once more from a fresh cli.json', async () => {
        const first = await enableWithApp();
        await first.stop();
        const second = await startApp();
        world.connectAttempts = [];
        copy({types: ['UTF8_STRING'], text: 'after restart'});
        await waitFor(() => second.copies.length === 1, 'the copy at the new socket');
        assert.equal(second.copies[0].input, 'after restart');
        assert.equal(second.copies[0].token, second.token);
        assert.deepEqual(world.connectAttempts, [first.path, second.path]);
    });

    test('a new cli.json (the app started again) is greeted at once, not at the next timed hello', async () => {
        const first = await enableWithApp();
        await first.stop();
        const second = await startApp();
        const [monitor] = world.monitors;
        assert.equal(monitor.path, path.join(world.dataDir, 'com.quillfernapp.desktop', 'cli.json'));
        monitor.emit(3);  // CREATED
        await waitFor(() => second.hellos === 1, 'the hello at the new socket');
        assert.equal(second.requests[0].token, second.token);
        extension.disable();
        assert.equal(world.monitors[0].cancelled, true);
    });

    test('a second failure drops the request: one retry only', async () => {
        const app = await enableWithApp();
        await app.stop();
        world.connectAttempts = [];
        copy({types: ['UTF8_STRING'], text: 'lost'});
        await waitFor(() => world.connectAttempts.length === 2, 'the retry');
        await settle();
        assert.deepEqual(world.connectAttempts, [app.path, app.path]);
    });

    test('a stranger where a stale cli.json points receives nothing, not even the token', async () => {
        // The app has ended; another program listens at its socket's path
        // and answers a hello with the pid the file names.
        const stranger = await startStranger(socketPath(), await endedPid());
        extension.enable();
        copy({types: ['UTF8_STRING'], text: 'private words'});
        // The hello and the copy, each tried twice.
        await waitFor(() => world.connectAttempts.length >= 4, 'the hellos and their retries');
        await settle();
        assert.equal(stranger.received, '');
        assert.equal(extension._channel, null);
    });

    test('the app is proven on every connection: a stranger that took its place later gets no copy', async () => {
        const app = await enableWithApp();
        await app.stop();
        // cli.json still names the app's socket and its (living) pid.
        const stranger = await new Stranger(app.path, APP_PID).start();
        listeners.push(stranger);
        world.connectAttempts = [];
        copy({types: ['UTF8_STRING'], text: 'private words'});
        await waitFor(() => world.connectAttempts.length === 2, 'the copy and its retry');
        await settle();
        assert.equal(stranger.received, '');
        assert.equal(app.copies.length, 0);
    });

    test('a cli.json without a usable socket, pid and token is not followed', async () => {
        const app = await new Listener(socketPath()).start();
        listeners.push(app);
        const good = {path: app.path, pid: APP_PID, token: app.token};
        const rows = [
            {port: 4242, token: app.token},
            {...good, path: ''},
            {...good, pid: 0},
            {...good, pid: String(APP_PID)},
            {...good, pid: 1.5},
            {...good, token: 5},
        ];
        extension.enable();
        for (const endpoint of rows) {
            extension._channel = null;
            writeEndpoint(endpoint);
            copy({types: ['UTF8_STRING'], text: 'nobody'});
            await settle();
        }
        assert.deepEqual(world.connectAttempts, []);
        assert.equal(app.requests.length, 0);
    });

    test('without cli.json nothing is sent and nothing fails', async () => {
        extension.enable();
        copy({types: ['UTF8_STRING'], text: 'nobody'});
        await settle();
        assert.deepEqual(world.connectAttempts, []);
    });
});

describe('hello timer', () => {
    test('a hello at once, then one each 30 s at low priority; disable stops it all', async () => {
        const app = await enableWithApp();
        const timers = [...world.timers.values()];
        assert.equal(timers.length, 1);
        assert.equal(timers[0].seconds, 30);
        assert.equal(timers[0].priority, 300);  // GLib.PRIORITY_LOW
        for (let n = 2; n <= 3; ++n) {
            fireTimers();
            // At least: a hello whose reply was slow to come is sent once more.
            await waitFor(() => app.hellos >= n, `hello ${n}`);
        }
        assert.ok(app.requests.every(r => r.token === app.token && r.input === ''));

        extension.disable();
        assert.equal(world.timers.size, 0);
        assert.equal(world.selection.connected, 0);
        assert.equal(world.exported, null);
        // A copy noticed after disable goes nowhere.
        copy({types: ['UTF8_STRING'], text: 'too late'});
        await settle();
        assert.equal(app.copies.length, 0);
    });
});

describe('Paste over D-Bus', () => {
    // Calls Paste as `sender` would and answers the invocation's outcome.
    function callPaste(sender) {
        return new Promise(resolve => {
            world.exported.object.PasteAsync([], {
                get_sender: () => sender,
                return_value: value => resolve({ok: true, value}),
                return_dbus_error: (name, message) => resolve({ok: false, name, message}),
            });
        });
    }

    test('the object and its interface', async () => {
        await enableWithApp();
        assert.equal(world.exported.path, '/com/quillfernapp/Shell');
        assert.match(world.exported.info, /<interface name="com\.quillfernapp\.Shell1">/);
        assert.match(world.exported.info, /<method name="Paste"\/>/);
        assert.match(world.exported.info, /<property name="Version" type="u" access="read"\/>/);
        assert.equal(world.exported.object.Version, 1);
    });

    test('the app itself, or a program it started, presses Ctrl+V', async t => {
        await enableWithApp();
        // gdbus as the app runs it: a child of the app's process.
        const child = spawn(process.execPath, ['-e', 'setTimeout(() => {}, 30000)'], {stdio: 'ignore'});
        t.after(() => child.kill());
        world.busPids.set(':1.10', APP_PID);
        world.busPids.set(':1.11', child.pid);
        world.monotonic = 5000;
        for (const sender of [':1.10', ':1.11']) {
            world.keyEvents = [];
            assert.deepEqual(await callPaste(sender), {ok: true, value: null});
            assert.deepEqual(world.keyEvents, [
                [5000, 0xffe3, 1], [5001, 0x76, 1], [5002, 0x76, 0], [5003, 0xffe3, 0],
            ]);
        }
    });

    test('any other caller is refused and no key is pressed', async () => {
        await enableWithApp();
        world.busPids.set(':1.20', 1);  // init: neither the app nor its child
        const unrelated = spawn('sh', ['-c', 'sleep 30'], {stdio: 'ignore', detached: true});
        try {
            // A child of a child: its parent is not the app.
            world.busPids.set(':1.21', unrelated.pid);
            await settle();
            for (const sender of [':1.20', ':1.99' /* not on the bus */]) {
                const answer = await callPaste(sender);
                assert.equal(answer.ok, false);
                assert.equal(answer.name, 'org.freedesktop.DBus.Error.AccessDenied');
            }
        } finally {
            unrelated.kill();
        }
        assert.deepEqual(world.keyEvents, []);
    });

    test('with no app running nobody may paste', async () => {
        extension.enable();  // no cli.json
        world.busPids.set(':1.10', APP_PID);
        const answer = await callPaste(':1.10');
        assert.equal(answer.ok, false);
        assert.deepEqual(world.keyEvents, []);
    });

    test('a stranger where a stale cli.json points may not paste, whatever pid it claims', async () => {
        const stranger = await startStranger(socketPath(), await endedPid());
        extension.enable();
        await waitFor(() => world.connectAttempts.length >= 2, 'the first hello and its retry');
        world.busPids.set(':1.30', stranger.pid);
        const answer = await callPaste(':1.30');
        assert.equal(answer.ok, false);
        assert.equal(answer.name, 'org.freedesktop.DBus.Error.AccessDenied');
        assert.deepEqual(world.keyEvents, []);
        assert.equal(stranger.received, '');
    });

    test('each paste proves the app anew: once it has stopped listening, its pid may not paste', async () => {
        const app = await enableWithApp();
        world.busPids.set(':1.10', APP_PID);
        assert.equal((await callPaste(':1.10')).ok, true);
        await app.stop();
        world.keyEvents = [];
        const answer = await callPaste(':1.10');
        assert.equal(answer.ok, false);
        assert.deepEqual(world.keyEvents, []);
    });
});
