// SPDX-License-Identifier: MIT
// What the stand-in GNOME modules share with the tests: folders, the
// clipboard's offer, the focus, timers, D-Bus exports and callers, key
// events. Files and sockets are real (node's fs and net), so the bytes the
// extension writes are the bytes a reader gets.
export const world = {};

export function resetWorld({dataDir, runtimeDir}) {
    world.dataDir = dataDir;
    world.runtimeDir = runtimeDir;
    world.monotonic = 1_000_000;
    world.timers = new Map();      // id -> {priority, seconds, callback}
    world.nextTimer = 1;
    world.clipboard = {types: [], content: {}, text: null};
    world.focusAppId = null;
    world.focusWindowClass = null;
    world.selection = null;        // set by global.display.get_selection()
    world.exported = null;         // {info, object, path} while exported
    world.busPids = new Map();     // sender -> pid
    world.keyEvents = [];          // [time, keyval, state]
    world.connectAttempts = [];    // socket paths
    world.closed = 0;              // connections the extension closed
    world.writeFailure = null;     // a message makes picture writes fail
    world.warnings = [];
    world.monitors = [];           // file monitors the extension made
}

// Runs every timer whose callback is `filter`-selected once, as its period passing would.
export function fireTimers(filter = () => true) {
    for (const [id, timer] of [...world.timers]) {
        if (!filter(timer))
            continue;
        const keep = timer.callback();
        if (!keep)
            world.timers.delete(id);
    }
}

// GNOME Shell's `global`: the display (clipboard selection, focused window)
// and the stage, without an input-backend context as on GNOME 45.
class Selection {
    constructor() { this._handlers = new Map(); this._next = 1; }
    connect(signal, handler) {
        if (signal !== 'owner-changed')
            throw new Error(`no signal ${signal}`);
        const id = this._next++;
        this._handlers.set(id, handler);
        return id;
    }
    disconnect(id) {
        if (!this._handlers.delete(id))
            throw new Error(`no handler ${id}`);
    }
    get_mimetypes(type) { return type === 1 ? [...world.clipboard.types] : []; }
    // The owner of selection `type` changed (1: the clipboard, 0: primary).
    emit(type) {
        for (const handler of [...this._handlers.values()])
            handler(this, type, null);
    }
    get connected() { return this._handlers.size; }
}

globalThis.global = {
    display: {
        get_selection() {
            world.selection ??= new Selection();
            return world.selection;
        },
        get focus_window() {
            return world.focusWindowClass ? {get_wm_class: () => world.focusWindowClass} : null;
        },
    },
    stage: {},
};
