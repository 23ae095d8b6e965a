// SPDX-License-Identifier: MIT
import GLib from './GLib.mjs';
import {world} from './world.mjs';

const ClipboardType = {PRIMARY: 0, CLIPBOARD: 1};

const clipboard = {
    get_content(type, mimeType, callback) {
        const data = type === ClipboardType.CLIPBOARD ? world.clipboard.content[mimeType] : undefined;
        const bytes = typeof data === 'string' ? new TextEncoder().encode(data) : data;
        setImmediate(() => callback(this, bytes === undefined ? null : new GLib.Bytes(bytes)));
    },
    get_text(type, callback) {
        const text = type === ClipboardType.CLIPBOARD ? world.clipboard.text : null;
        setImmediate(() => callback(this, text));
    },
};

export default {ClipboardType, Clipboard: {get_default: () => clipboard}};
