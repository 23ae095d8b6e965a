// SPDX-License-Identifier: GPL-2.0-or-later
// Quillfern Connector: on GNOME under Wayland no application may follow the
// copies other applications make or press keys in them, so GNOME Shell does
// it for the Quillfern app. Each clipboard change goes to the running app over
// its control connection (port and token from its cli.json), pictures as
// private files in the runtime folder; a hello every 30 s tells the app the
// connector is alive; the D-Bus method Paste presses Ctrl+V for the app.

import GLib from 'gi://GLib';
import Gio from 'gi://Gio';
import Clutter from 'gi://Clutter';
import Meta from 'gi://Meta';
import Shell from 'gi://Shell';
import St from 'gi://St';

import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

const BUS_PATH = '/com/quillfernapp/Shell';
const BUS_INTERFACE = `
<node>
  <interface name="com.quillfernapp.Shell1">
    <method name="Paste"/>
    <property name="Version" type="u" access="read"/>
  </interface>
</node>`;
const APP_ID = 'com.quillfernapp.desktop';
const HELLO_SECONDS = 30;
// Characters, counted in UTF-16 units as JavaScript counts them.
const MAX_TEXT = 8000000;
const MAX_PICTURE = 40 * 1024 * 1024;
const TEXT_TYPES = ['text/plain;charset=utf-8', 'UTF8_STRING', 'text/plain', 'STRING', 'TEXT'];

// The longest request line the app's control server reads whole; a longer
// one would be cut there and refused. Even a text of MAX_TEXT units written
// at the most expensive (every unit a \uXXXX escape) stays below it, so no
// copy this connector sends is lost on the way.
const MAX_REQUEST_BYTES = 85752832;
// The app answers a hello with one short line; anything longer is not the app.
const MAX_REPLY_BYTES = 64 * 1024;
// How long a hello waits for the app's answer.
const REPLY_SECONDS = 10;

const PASSWORD_HINT = 'x-kde-passwordManagerHint';
const URI_LIST = 'text/uri-list';
const GNOME_FILES = 'x-special/gnome-copied-files';
const PNG = 'image/png';
const HELLO = 'gnome-hello';

const textEncoder = new TextEncoder();

// The focused application's id without ".desktop", else the focused
// window's class, else empty.
function currentSource() {
    const app = Shell.WindowTracker.get_default().focus_app;
    const id = app ? app.get_id() : null;
    if (id)
        return id.endsWith('.desktop') ? id.slice(0, -'.desktop'.length) : id;
    const window = global.display.focus_window;
    const wmClass = window ? window.get_wm_class() : null;
    return wmClass ?? '';
}

// The local paths of the file:// lines of a URI list; others are left out.
function pathsFromUriList(bytes) {
    if (!bytes || bytes.get_size() === 0)
        return [];
    let text;
    try {
        text = new TextDecoder('utf-8', {fatal: true}).decode(bytes.toArray());
    } catch {
        return [];
    }
    const paths = [];
    for (let line of text.split('\n')) {
        if (line.endsWith('\r'))
            line = line.slice(0, -1);
        if (!line.startsWith('file://'))
            continue;
        try {
            const [path] = GLib.filename_from_uri(line);
            if (path)
                paths.push(path);
        } catch {
            // not a local file after all
        }
    }
    return paths;
}

// The parent process id from /proc/<pid>/stat's text, or null.
function parentFromStat(stat) {
    // The command name in parentheses may itself hold blanks and parentheses.
    const end = stat.lastIndexOf(')');
    if (end < 0)
        return null;
    const fields = stat.slice(end + 1).trim().split(/\s+/);
    const parent = Number(fields[1]);
    return Number.isInteger(parent) ? parent : null;
}

export default class QuillfernConnector extends Extension {
    enable() {
        this._enabled = true;
        this._channel = null;
        this._pictureCount = 0;

        this._selection = global.display.get_selection();
        this._selectionChangedId = this._selection.connect('owner-changed', (_selection, type) => {
            if (type === Meta.SelectionType.SELECTION_CLIPBOARD)
                this._reportCopy();
        });

        this._dbusObject = Gio.DBusExportedObject.wrapJSObject(BUS_INTERFACE, {
            Version: 1,
            PasteAsync: (_params, invocation) => this._paste(invocation),
        });
        this._dbusObject.export(Gio.DBus.session, BUS_PATH);

        const context = global.stage.context;
        const backend = context && context.get_backend ? context.get_backend() : Clutter.get_default_backend();
        this._keyboard = backend.get_default_seat().create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);

        this._send([HELLO], '');
        this._helloTimerId = GLib.timeout_add_seconds(GLib.PRIORITY_LOW, HELLO_SECONDS, () => {
            this._send([HELLO], '');
            return GLib.SOURCE_CONTINUE;
        });
    }

    disable() {
        this._enabled = false;
        if (this._helloTimerId) {
            GLib.source_remove(this._helloTimerId);
            this._helloTimerId = 0;
        }
        if (this._selection && this._selectionChangedId)
            this._selection.disconnect(this._selectionChangedId);
        this._selectionChangedId = 0;
        this._selection = null;
        if (this._dbusObject) {
            this._dbusObject.unexport();
            this._dbusObject = null;
        }
        this._keyboard = null;
        this._channel = null;
    }

    // ---- Paste ---------------------------------------------------------------

    // Any program on the session bus can call this method, so it presses keys
    // only for the Quillfern app itself: the caller must be the process that
    // answered the last hello, or a program it started (it calls through the
    // gdbus tool).
    _paste(invocation) {
        const sender = invocation.get_sender();
        const appPid = this._channel ? this._channel.pid : null;
        const refuse = () => invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied',
            'Only the Quillfern app may paste through this connector');
        if (!sender || !appPid) {
            refuse();
            return;
        }
        this._callerPid(sender, callerPid => {
            if (callerPid === null) {
                refuse();
            } else if (callerPid === appPid) {
                this._pressPaste();
                invocation.return_value(null);
            } else {
                this._parentPid(callerPid, parent => {
                    if (parent !== appPid) {
                        refuse();
                        return;
                    }
                    this._pressPaste();
                    invocation.return_value(null);
                });
            }
        });
    }

    _callerPid(sender, done) {
        Gio.DBus.session.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
            'GetConnectionUnixProcessID', new GLib.Variant('(s)', [sender]), new GLib.VariantType('(u)'),
            Gio.DBusCallFlags.NONE, -1, null, (connection, result) => {
                try {
                    const [pid] = connection.call_finish(result).deepUnpack();
                    done(pid);
                } catch {
                    done(null);
                }
            });
    }

    _parentPid(pid, done) {
        Gio.File.new_for_path(`/proc/${pid}/stat`).load_contents_async(null, (file, result) => {
            try {
                const [, contents] = file.load_contents_finish(result);
                done(parentFromStat(new TextDecoder().decode(contents)));
            } catch {
                done(null);
            }
        });
    }

    _pressPaste() {
        if (!this._keyboard)
            return;
        const t = GLib.get_monotonic_time();
        this._keyboard.notify_keyval(t, Clutter.KEY_Control_L, Clutter.KeyState.PRESSED);
        this._keyboard.notify_keyval(t + 1, Clutter.KEY_v, Clutter.KeyState.PRESSED);
        this._keyboard.notify_keyval(t + 2, Clutter.KEY_v, Clutter.KeyState.RELEASED);
        this._keyboard.notify_keyval(t + 3, Clutter.KEY_Control_L, Clutter.KeyState.RELEASED);
    }

    // ---- Copies ----------------------------------------------------------------

    _reportCopy() {
        const types = this._selection.get_mimetypes(Meta.SelectionType.SELECTION_CLIPBOARD) ?? [];
        const source = currentSource();
        const clipboard = St.Clipboard.get_default();

        if (types.includes(PASSWORD_HINT)) {
            this._send(['gnome-copied', source, 'concealed'], '');
        } else if (types.includes(URI_LIST) || types.includes(GNOME_FILES)) {
            clipboard.get_content(St.ClipboardType.CLIPBOARD, URI_LIST, (_clipboard, bytes) => {
                const paths = pathsFromUriList(bytes);
                if (paths.length > 0)
                    this._send(['gnome-copied', source, 'files'], paths.join('\n'));
                else
                    this._reportText(clipboard, source);
            });
        } else if (types.includes(PNG) && !TEXT_TYPES.some(type => types.includes(type))) {
            clipboard.get_content(St.ClipboardType.CLIPBOARD, PNG, (_clipboard, bytes) => {
                this._handOverPicture(bytes, source);
            });
        } else {
            this._reportText(clipboard, source);
        }
    }

    _reportText(clipboard, source) {
        clipboard.get_text(St.ClipboardType.CLIPBOARD, (_clipboard, text) => {
            if (text && text.length <= MAX_TEXT)
                this._send(['gnome-copied', source, 'text'], text);
        });
    }

    _handOverPicture(bytes, source) {
        const size = bytes ? bytes.get_size() : 0;
        if (size === 0 || size > MAX_PICTURE)
            return;
        this._pictureCount += 1;
        const name = `quillfern-gnome-${GLib.get_monotonic_time()}-${this._pictureCount}.png`;
        const path = GLib.build_filenamev([GLib.get_user_runtime_dir(), name]);
        const flags = Gio.FileCreateFlags.REPLACE_DESTINATION | Gio.FileCreateFlags.PRIVATE;
        Gio.File.new_for_path(path).replace_contents_bytes_async(bytes, null, false, flags, null, (file, result) => {
            try {
                file.replace_contents_finish(result);
            } catch (e) {
                console.warn(`Quillfern Connector: could not hand over a picture: ${e.message}`);
                return;
            }
            this._send(['gnome-picture', source, path], '');
        });
    }

    // ---- The control connection --------------------------------------------------

    // The app's port and token from its cli.json, read once and kept until a
    // connection fails; null (and nothing sent) when the app is not running.
    _findChannel(done) {
        if (this._channel) {
            done(this._channel);
            return;
        }
        const path = GLib.build_filenamev([GLib.get_user_data_dir(), APP_ID, 'cli.json']);
        Gio.File.new_for_path(path).load_contents_async(null, (file, result) => {
            let endpoint;
            try {
                const [, contents] = file.load_contents_finish(result);
                endpoint = JSON.parse(new TextDecoder().decode(contents));
            } catch {
                done(null);
                return;
            }
            if (!endpoint || typeof endpoint.port !== 'number' || typeof endpoint.token !== 'string') {
                done(null);
                return;
            }
            // pid: the app's process id once it has answered a hello; until
            // then the channel is unconfirmed and carries no copies.
            this._channel = {port: endpoint.port, token: endpoint.token, pid: null};
            done(this._channel);
        });
    }

    _forget(channel) {
        if (this._channel === channel)
            this._channel = null;
    }

    // Sends one request on a connection of its own. cli.json may be stale
    // and its port taken by another program, so a copy goes only on a
    // channel whose hello the app has answered; an unconfirmed channel is
    // confirmed by a hello first. A failed connection (or a hello without the
    // app's answer) forgets the channel and tries once more from cli.json:
    // the app may have restarted on another port.
    _send(args, input, isRetry = false) {
        if (!this._enabled && args[0] !== HELLO)
            return;
        this._findChannel(channel => {
            if (!channel)
                return;
            const failed = () => {
                this._forget(channel);
                if (!isRetry)
                    this._send(args, input, true);
            };
            if (args[0] === HELLO) {
                this._hello(channel, failed, () => {});
                return;
            }
            const deliver = () => {
                if (!this._enabled)
                    return;
                this._connect(channel, connection => {
                    this._writeLine(connection, channel, args, input, () => this._close(connection));
                }, failed);
            };
            if (channel.pid !== null)
                deliver();
            else
                this._hello(channel, failed, deliver);
        });
    }

    // One hello: the app answers {"code":0,"out":"","pid":<its pid>}.
    _hello(channel, failed, confirmed) {
        this._connect(channel, connection => {
            this._writeLine(connection, channel, [HELLO], '', () => {
                this._readReply(connection, reply => {
                    this._close(connection);
                    const pid = reply && reply.code === 0 && Number.isInteger(reply.pid) && reply.pid > 0
                        ? reply.pid : null;
                    if (pid === null) {
                        failed();
                        return;
                    }
                    channel.pid = pid;
                    confirmed();
                });
            });
        }, failed);
    }

    _connect(channel, connected, failed) {
        const client = new Gio.SocketClient();
        client.connect_to_host_async('127.0.0.1', channel.port, null, (_client, result) => {
            let connection;
            try {
                connection = client.connect_to_host_finish(result);
            } catch {
                failed();
                return;
            }
            connected(connection);
        });
    }

    // Writes the request line; a line the app would not read whole is not
    // sent at all. A write error is ignored (the next copy tries again).
    _writeLine(connection, channel, args, input, written) {
        const line = textEncoder.encode(`${JSON.stringify({token: channel.token, args, input})}\n`);
        if (line.length > MAX_REQUEST_BYTES) {
            this._close(connection);
            return;
        }
        const output = connection.get_output_stream();
        const from = Gio.MemoryInputStream.new_from_bytes(new GLib.Bytes(line));
        output.splice_async(from, Gio.OutputStreamSpliceFlags.CLOSE_SOURCE, GLib.PRIORITY_DEFAULT, null,
            (_output, result) => {
                try {
                    output.splice_finish(result);
                } catch {
                    this._close(connection);
                    return;
                }
                written();
            });
    }

    // The reply line as JSON, or null: no answer within REPLY_SECONDS, more
    // than MAX_REPLY_BYTES, or not JSON.
    _readReply(connection, done) {
        const input = connection.get_input_stream();
        const cancellable = new Gio.Cancellable();
        const timer = GLib.timeout_add_seconds(GLib.PRIORITY_DEFAULT, REPLY_SECONDS, () => {
            cancellable.cancel();
            return GLib.SOURCE_REMOVE;
        });
        const chunks = [];
        let total = 0;
        const finish = reply => {
            GLib.source_remove(timer);
            done(reply);
        };
        const readMore = () => {
            input.read_bytes_async(4096, GLib.PRIORITY_DEFAULT, cancellable, (_input, result) => {
                let chunk;
                try {
                    chunk = input.read_bytes_finish(result).toArray();
                } catch {
                    finish(null);
                    return;
                }
                const newline = chunk.indexOf(10);
                const part = newline >= 0 ? chunk.subarray(0, newline) : chunk;
                chunks.push(part);
                total += part.length;
                if (total > MAX_REPLY_BYTES) {
                    finish(null);
                    return;
                }
                if (newline < 0 && chunk.length > 0) {
                    readMore();
                    return;
                }
                const line = new Uint8Array(total);
                let at = 0;
                for (const c of chunks) {
                    line.set(c, at);
                    at += c.length;
                }
                try {
                    finish(JSON.parse(new TextDecoder('utf-8', {fatal: true}).decode(line)));
                } catch {
                    finish(null);
                }
            });
        };
        readMore();
    }

    _close(connection) {
        connection.close_async(GLib.PRIORITY_DEFAULT, null, null);
    }
}
