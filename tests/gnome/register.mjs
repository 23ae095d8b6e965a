// SPDX-License-Identifier: MIT
// Loaded with --import before the tests: the extension's gi:// and
// resource:/// imports resolve to the stand-ins beside this file.
import {register} from 'node:module';

register('./hooks.mjs', import.meta.url);
