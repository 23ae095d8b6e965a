// SPDX-License-Identifier: MIT
import {world} from './world.mjs';

const tracker = {
    get focus_app() {
        return world.focusAppId ? {get_id: () => world.focusAppId} : null;
    },
};

export default {WindowTracker: {get_default: () => tracker}};
