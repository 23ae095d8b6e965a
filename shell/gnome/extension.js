// SPDX-License-Identifier: GPL-2.0-or-later
// Quillfern Connector: on GNOME under Wayland no application may follow the
// copies other applications make or press keys in them, so GNOME Shell does
// it for the Quillfern app. Each clipboard change goes to the running app over
// its control connection (a Unix socket, the app's process id and a token from
// its cli.json), pictures as private files in the runtime folder; a hello
// when a new cli.json appears and every 30 s tells the app the connector is
// alive; the D-Bus method Paste presses Ctrl+V for the app.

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
    // A window without a .desktop file gets a made-up "window:<n>" id that
    // changes with every window: its class names the program better.
    if (id && !id.startsWith('window:'))
        return id.endsWith('.desktop') ? id.slice(0, -'.desktop'.length) : id;
    const window = global.display.focus_window;
    const wmClass = window ? window.get_wm_class() : null;
    return wmClass ?? '';
}

// Where the app writes its endpoint while it runs.
function endpointPath() {
    return GLib.build_filenamev([GLib.get_user_data_dir(), APP_ID, 'cli.json']);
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
        this._userId = new Gio.Credentials().get_unix_user();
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

        // An app that starts writes a new cli.json: greet it at once, so it
        // leaves the copies to this connector from its first one rather than
        // catching them itself (twice) until the next timed hello.
        this._endpointMonitor = Gio.File.new_for_path(endpointPath()).monitor_file(Gio.FileMonitorFlags.NONE, null);
        this._endpointChangedId = this._endpointMonitor.connect('changed', (_monitor, _file, _other, event) => {
            this._channel = null;
            if (event === Gio.FileMonitorEvent.CREATED || event === Gio.FileMonitorEvent.CHANGES_DONE_HINT)
                this._send([HELLO], '');
        });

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
        if (this._endpointMonitor) {
            this._endpointMonitor.disconnect(this._endpointChangedId);
            this._endpointMonitor.cancel();
            this._endpointMonitor = null;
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
    // only for the Quillfern app itself: the caller must be the app's process,
    // or a program it started (it calls through the gdbus tool). Which
    // process is the app is proven anew for each call, by the kernel's word
    // on who listens at the app's socket: a pid once proven may since have
    // ended and been given to another program.
    _paste(invocation) {
        const sender = invocation.get_sender();
        const refuse = () => invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied',
            'Only the Quillfern app may paste through this connector');
        if (!sender) {
            refuse();
            return;
        }
        this._proveApp(appPid => {
            if (appPid === null) {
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

    // The app's endpoint from its cli.json (its socket's path, its process id
    // and its token), read once and kept until a connection fails; null (and
    // nothing sent) when the app is not running.
    _findChannel(done) {
        if (this._channel) {
            done(this._channel);
            return;
        }
        Gio.File.new_for_path(endpointPath()).load_contents_async(null, (file, result) => {
            let endpoint;
            try {
                const [, contents] = file.load_contents_finish(result);
                endpoint = JSON.parse(new TextDecoder().decode(contents));
            } catch {
                done(null);
                return;
            }
            if (!endpoint || typeof endpoint.path !== 'string' || endpoint.path === '' ||
                !Number.isInteger(endpoint.pid) || endpoint.pid <= 0 || typeof endpoint.token !== 'string') {
                done(null);
                return;
            }
            // proven: a connection has shown the app itself listening there.
            this._channel = {path: endpoint.path, pid: endpoint.pid, token: endpoint.token, proven: false};
            done(this._channel);
        });
    }

    _forget(channel) {
        if (this._channel === channel)
            this._channel = null;
    }

    // Sends one request on a connection of its own, once that connection has
    // shown the app at its other end. A failed or unproven connection
    // forgets the channel and tries once more from cli.json: the app may have
    // restarted. The reply is not read.
    _send(args, input, isRetry = false) {
        if (!this._enabled && args[0] !== HELLO)
            return;
        this._findChannel(channel => {
            if (!channel)
                return;
            this._connect(channel, connection => {
                if (!this._enabled && args[0] !== HELLO) {
                    this._close(connection);
                    return;
                }
                this._writeLine(connection, channel, args, input, () => this._close(connection));
            }, () => {
                this._forget(channel);
                if (!isRetry)
                    this._send(args, input, true);
            });
        });
    }

    // The app's process id once a connection has shown it listening, or
    // null; like a request, with one retry from a fresh cli.json.
    _proveApp(done, isRetry = false) {
        this._findChannel(channel => {
            if (!channel) {
                done(null);
                return;
            }
            this._connect(channel, connection => {
                this._close(connection);
                done(channel.pid);
            }, () => {
                this._forget(channel);
                if (isRetry)
                    done(null);
                else
                    this._proveApp(done, true);
            });
        });
    }

    // Connects to the app's socket and hands the connection on only when the
    // kernel names the process listening there as the one cli.json names,
    // of this user: the file outlives its app, and another program may have
    // taken the socket's place. Nothing is written before this check.
    _connect(channel, connected, failed) {
        const client = new Gio.SocketClient();
        client.connect_async(Gio.UnixSocketAddress.new(channel.path), null, (_client, result) => {
            let connection;
            try {
                connection = client.connect_finish(result);
            } catch {
                failed();
                return;
            }
            let proven = false;
            try {
                const peer = connection.get_socket().get_credentials();
                proven = peer.get_unix_user() === this._userId && peer.get_unix_pid() === channel.pid;
            } catch {
                proven = false;
            }
            if (!proven) {
                this._close(connection);
                failed();
                return;
            }
            channel.proven = true;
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

    _close(connection) {
        connection.close_async(GLib.PRIORITY_DEFAULT, null, null);
    }
}
