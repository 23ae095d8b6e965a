// SPDX-License-Identifier: MIT
import fs from 'node:fs';
import net from 'node:net';
import GLib from './GLib.mjs';
import {world} from './world.mjs';

// An async result: the value or the error a *_finish call hands back.
class Result {
    constructor(value, error) { this.value = value; this.error = error; }
    take() {
        if (this.error)
            throw this.error;
        return this.value;
    }
}

const FileCreateFlags = {NONE: 0, PRIVATE: 1, REPLACE_DESTINATION: 2};

class File {
    constructor(path) { this.path = path; }
    static new_for_path(path) { return new File(path); }

    load_contents_async(_cancellable, callback) {
        fs.readFile(this.path, (error, data) =>
            callback(this, new Result(error ? null : [true, new Uint8Array(data), null], error)));
    }
    load_contents_finish(result) { return result.take(); }

    replace_contents_bytes_async(bytes, _etag, _backup, flags, _cancellable, callback) {
        const done = error => setImmediate(() => callback(this, new Result(error ? null : [true, null], error)));
        if (world.writeFailure) {
            done(new Error(world.writeFailure));
            return;
        }
        if (!(flags & FileCreateFlags.REPLACE_DESTINATION) && fs.existsSync(this.path)) {
            done(new Error('exists'));
            return;
        }
        // GIO makes a new file 0600 for PRIVATE, else as the umask allows.
        const mode = flags & FileCreateFlags.PRIVATE ? 0o600 : 0o644;
        try {
            fs.rmSync(this.path, {force: true});
            fs.writeFileSync(this.path, bytes.toArray(), {mode});
            fs.chmodSync(this.path, mode);
            done(null);
        } catch (error) {
            done(error);
        }
    }
    replace_contents_finish(result) { return result.take(); }

    // The tests send the events themselves (world.monitors), as GIO would on
    // a change of this path.
    monitor_file(_flags, _cancellable) {
        const monitor = new FileMonitor(this.path);
        world.monitors.push(monitor);
        return monitor;
    }
}

const FileMonitorFlags = {NONE: 0};
const FileMonitorEvent = {CHANGED: 0, CHANGES_DONE_HINT: 1, DELETED: 2, CREATED: 3};

class FileMonitor {
    constructor(path) { this.path = path; this.handlers = new Map(); this.nextId = 1; this.cancelled = false; }
    connect(signal, handler) {
        if (signal !== 'changed')
            throw new Error(`no signal ${signal}`);
        this.handlers.set(this.nextId, handler);
        return this.nextId++;
    }
    disconnect(id) {
        if (!this.handlers.delete(id))
            throw new Error(`no handler ${id}`);
    }
    cancel() { this.cancelled = true; }
    emit(event) {
        if (!this.cancelled)
            for (const handler of [...this.handlers.values()])
                handler(this, new File(this.path), null, event);
    }
}

class Cancellable {
    constructor() { this._handlers = []; this.cancelled = false; }
    cancel() {
        this.cancelled = true;
        for (const h of this._handlers)
            h();
    }
    onCancel(handler) { this._handlers.push(handler); }
}

class MemoryInputStream {
    constructor(bytes) { this.bytes = bytes; }
    static new_from_bytes(bytes) { return new MemoryInputStream(bytes); }
}

// Who listens at the socket `socketPath`, as the kernel tells a client that
// connects there (SO_PEERCRED): the process holding the listening socket of
// that path (/proc/net/unix) among its open descriptors. Null when none can
// be seen.
function listenerOf(socketPath) {
    const inodes = new Set();
    for (const line of fs.readFileSync('/proc/net/unix', 'utf8').split('\n').slice(1)) {
        // Num RefCount Protocol Flags Type St Inode Path; flags 00010000: listening.
        const f = line.trim().split(/\s+/);
        if (f.length >= 8 && f[7] === socketPath && f[3] === '00010000')
            inodes.add(f[6]);
    }
    if (inodes.size === 0)
        return null;
    const pids = [String(process.pid), ...fs.readdirSync('/proc').filter(n => /^\d+$/.test(n))];
    for (const pid of pids) {
        let fds;
        try {
            fds = fs.readdirSync(`/proc/${pid}/fd`);
        } catch {
            continue;
        }
        for (const fd of fds) {
            let link;
            try {
                link = fs.readlinkSync(`/proc/${pid}/fd/${fd}`);
            } catch {
                continue;
            }
            const m = /^socket:\[(\d+)\]$/.exec(link);
            if (m && inodes.has(m[1]))
                return {pid: Number(pid), uid: fs.statSync(`/proc/${pid}`).uid};
        }
    }
    return null;
}

// A process's credentials; without arguments, this process's own (as
// g_credentials_new gives them).
class Credentials {
    constructor(pid = process.pid, uid = process.getuid()) { this._pid = pid; this._uid = uid; }
    get_unix_pid() { return this._pid; }
    get_unix_user() { return this._uid; }
}

class UnixSocketAddress {
    constructor(path) { this.path = path; }
    static new(path) { return new UnixSocketAddress(path); }
}

class SocketConnection {
    constructor(socket, peer) {
        this._socket = socket;
        this._peer = peer;
        this._received = [];
        this._ended = false;
        this._waiter = null;
        socket.on('data', chunk => {
            this._received.push(new Uint8Array(chunk));
            this._wake();
        });
        socket.on('end', () => {
            this._ended = true;
            this._wake();
        });
        socket.on('error', () => {
            this._ended = true;
            this._wake();
        });
    }
    _wake() {
        const waiter = this._waiter;
        this._waiter = null;
        if (waiter)
            waiter();
    }
    get_socket() {
        const peer = this._peer;
        return {
            get_credentials() {
                if (!peer)
                    throw new Error('Unable to read socket credentials');
                return new Credentials(peer.pid, peer.uid);
            },
        };
    }
    get_output_stream() {
        const socket = this._socket;
        return {
            splice_async(from, _flags, _priority, _cancellable, callback) {
                socket.write(from.bytes.toArray(), error => callback(this, new Result(from.bytes.get_size(), error)));
            },
            splice_finish(result) { return result.take(); },
        };
    }
    get_input_stream() {
        const connection = this;
        return {
            read_bytes_async(count, _priority, cancellable, callback) {
                const answer = () => {
                    if (cancellable && cancellable.cancelled) {
                        callback(this, new Result(null, new Error('Operation was cancelled')));
                        return;
                    }
                    if (connection._received.length > 0) {
                        let chunk = connection._received.shift();
                        if (chunk.length > count) {
                            connection._received.unshift(chunk.subarray(count));
                            chunk = chunk.subarray(0, count);
                        }
                        callback(this, new Result(new GLib.Bytes(chunk), null));
                        return;
                    }
                    if (connection._ended) {
                        callback(this, new Result(new GLib.Bytes(new Uint8Array(0)), null));
                        return;
                    }
                    connection._waiter = answer;
                };
                if (cancellable)
                    cancellable.onCancel(() => connection._wake());
                answer();
            },
            read_bytes_finish(result) { return result.take(); },
        };
    }
    close_async(_priority, _cancellable, callback) {
        world.closed += 1;
        this._socket.end();
        if (callback)
            setImmediate(() => callback(this, new Result(true, null)));
    }
}

class SocketClient {
    connect_async(address, _cancellable, callback) {
        world.connectAttempts.push(address.path);
        const socket = net.connect({path: address.path});
        const onError = error => callback(this, new Result(null, error));
        socket.once('error', onError);
        socket.once('connect', () => {
            socket.off('error', onError);
            // The kernel records the listener when the connection is made.
            callback(this, new Result(new SocketConnection(socket, listenerOf(address.path)), null));
        });
    }
    connect_finish(result) { return result.take(); }
}

class DBusExportedObject {
    constructor(info, object) { this.info = info; this.object = object; }
    static wrapJSObject(info, object) { return new DBusExportedObject(info, object); }
    export(connection, path) {
        if (world.exported)
            throw new Error('an object is exported already');
        world.exported = {info: this.info, object: this.object, path, connection};
    }
    unexport() { world.exported = null; }
}

const session = {
    call(name, path, iface, method, parameters, _replyType, _flags, _timeout, _cancellable, callback) {
        setImmediate(() => {
            const [sender] = parameters.deepUnpack();
            const known = name === 'org.freedesktop.DBus' && path === '/org/freedesktop/DBus' &&
                iface === 'org.freedesktop.DBus' && method === 'GetConnectionUnixProcessID' &&
                world.busPids.has(sender);
            callback(this, known
                ? new Result(new GLib.Variant('(u)', [world.busPids.get(sender)]), null)
                : new Result(null, new Error(`The name ${sender} does not have an owner`)));
        });
    },
    call_finish(result) { return result.take(); },
};

const Gio = {
    File,
    FileCreateFlags,
    FileMonitorFlags,
    FileMonitorEvent,
    Cancellable,
    MemoryInputStream,
    Credentials,
    SocketClient,
    UnixSocketAddress,
    DBusExportedObject,
    DBus: {session},
    DBusCallFlags: {NONE: 0},
    OutputStreamSpliceFlags: {NONE: 0, CLOSE_SOURCE: 1, CLOSE_TARGET: 2},
};

export default Gio;
