// SPDX-License-Identifier: MIT
import path from 'node:path';
import {world} from './world.mjs';

export class Bytes {
    constructor(data) {
        this._data = data instanceof Uint8Array ? data : new Uint8Array(data ?? []);
    }
    get_size() { return this._data.length; }
    toArray() { return this._data; }
}

export class Variant {
    constructor(signature, value) { this.signature = signature; this.value = value; }
    deepUnpack() { return this.value; }
}

export class VariantType {
    constructor(signature) { this.signature = signature; }
}

const GLib = {
    PRIORITY_DEFAULT: 0,
    PRIORITY_LOW: 300,
    SOURCE_CONTINUE: true,
    SOURCE_REMOVE: false,
    Bytes,
    Variant,
    VariantType,
    timeout_add_seconds(priority, seconds, callback) {
        const id = world.nextTimer++;
        world.timers.set(id, {priority, seconds, callback});
        return id;
    },
    source_remove(id) {
        if (!world.timers.delete(id))
            throw new Error(`no source ${id}`);
        return true;
    },
    get_monotonic_time() { return world.monotonic; },
    get_user_runtime_dir() { return world.runtimeDir; },
    get_user_data_dir() { return world.dataDir; },
    build_filenamev(parts) { return path.join(...parts); },
    // GLib's rules as far as the tests need them: a file: URI with an
    // absolute path and valid escapes; the host is handed back.
    filename_from_uri(uri) {
        const url = new URL(uri);
        if (url.protocol !== 'file:')
            throw new Error(`The URI "${uri}" is not an absolute URI using the "file" scheme`);
        const file = decodeURIComponent(url.pathname);
        return [file, url.hostname || null];
    },
};

export default GLib;
