// SPDX-License-Identifier: MIT
import {world} from './world.mjs';

const keyboard = {
    notify_keyval(time, keyval, state) { world.keyEvents.push([time, keyval, state]); },
};

const Clutter = {
    KEY_Control_L: 0xffe3,
    KEY_v: 0x76,
    KeyState: {RELEASED: 0, PRESSED: 1},
    InputDeviceType: {POINTER_DEVICE: 0, KEYBOARD_DEVICE: 1},
    get_default_backend() {
        return {
            get_default_seat: () => ({
                create_virtual_device: type => {
                    if (type !== Clutter.InputDeviceType.KEYBOARD_DEVICE)
                        throw new Error('not a keyboard');
                    return keyboard;
                },
            }),
        };
    },
};

export default Clutter;
