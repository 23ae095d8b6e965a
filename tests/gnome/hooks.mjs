// SPDX-License-Identifier: MIT
// Module resolution hooks: GNOME Shell's modules become the stand-ins.
const standIns = new URL('./stand-ins/', import.meta.url);
const resources = {
    'resource:///org/gnome/shell/extensions/extension.js': 'extension-base.mjs',
};

export async function resolve(specifier, context, next) {
    if (specifier.startsWith('gi://'))
        return {url: new URL(`${specifier.slice('gi://'.length)}.mjs`, standIns).href, shortCircuit: true};
    if (specifier in resources)
        return {url: new URL(resources[specifier], standIns).href, shortCircuit: true};
    return next(specifier, context);
}

// The extension is an ES module (GNOME Shell loads it as one) though no
// package.json says so.
export async function load(url, context, next) {
    if (url.endsWith('/shell/gnome/extension.js'))
        return next(url, {...context, format: 'module'});
    return next(url, context);
}
