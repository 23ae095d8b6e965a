// SPDX-License-Identifier: MIT
#include "platform/linux/gtk/page_interface_script.h"

#include "common/json.h"

namespace qf {

namespace {

// Everything crosses as JSON data: arguments go out through postMessage, and
// answers and event payloads arrive as JSON text that is parsed, never run.
constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  if (window.location.origin !== ORIGIN) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qf;
  if (!channel) return;
  const asText = (error) =>
    error !== null && typeof error === "object" && "message" in error ? String(error.message) : String(error);
  const post = (message) =>
    new Promise((resolve, reject) => {
      try {
        channel
          .postMessage(message)
          .then((text) => JSON.parse(text))
          .then(resolve, reject);
      } catch (error) {
        reject(error);
      }
    }).catch((error) => {
      throw asText(error);
    });
  const invoke = (command, args) =>
    post({ kind: "command", name: String(command), args: args === undefined || args === null ? {} : args });
  const op = (name, args) => post({ kind: "op", op: name, args: args || {} });

  const listeners = new Map();
  let nextId = 1;
  const unlisten = (event, id) => {
    const handlers = listeners.get(event);
    if (!handlers || !handlers.delete(id)) return Promise.resolve();
    return op("event.unlisten", { event });
  };
  const listen = (event, handler) => {
    const name = String(event);
    if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
    // Held before the shell is asked: once it counts the page as listening it
    // may send the event at once, on another channel than the answer.
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return op("event.listen", { event: name }).then(
      () => () => unlisten(name, id),
      (error) => {
        listeners.get(name).delete(id);
        throw error;
      },
    );
  };
  const convertFileSrc = (path, scheme = "qfitem") => `${scheme}://localhost/${encodeURIComponent(String(path))}`;
  const deliver = (event, payloadText) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    const payload = JSON.parse(payloadText);
    for (const handler of [...handlers.values()]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  };
  Object.defineProperty(window, "__qfDeliver", { value: deliver });
  Object.defineProperty(window, "__QUILLFERN__", {
    value: Object.freeze({ invoke, listen, convertFileSrc }),
    enumerable: true,
  });
  document.addEventListener("mousedown", (event) => {
    const target = event.target;
    if (event.button !== 0 || !(target instanceof Element) || !target.hasAttribute("data-qf-drag-region")) return;
    event.preventDefault();
    // The press's own place: the shell may get the request only after the
    // pointer has moved on.
    op("window.start_dragging", { x: event.screenX, y: event.screenY }).catch((error) => console.warn(error));
  });
  // A key the page leaves unhandled goes back to GTK after the page saw it;
  // when the window hides first (a shortcut's Ctrl and Alt went to the page
  // before its key hid the window), that hand-back is lost and the window's
  // next key never reaches the page. A bare modifier does nothing by default,
  // so it is marked handled here and never handed back.
  const modifiers = new Set(["Control", "Alt", "AltGraph", "Shift", "Meta", "Super", "Hyper", "OS"]);
  window.addEventListener(
    "keydown",
    (event) => {
      if (modifiers.has(event.key)) event.preventDefault();
    },
    true,
  );
})();
)JS";

}  // namespace

// Parses a page's message and refuses one in which a key was noted as repeated, so that no handler
// acts on whichever of the two values the parser kept. The error names the key, and the command
// too when there is one: for kind "command", name "open" and the repeated key "a" it reads
// "invalid args for command `open`: the key `a` is given twice".
Result<Json> read_page_message(std::string_view text) {
    std::optional<std::string> repeated;
    std::optional<Json> message = json_parse_noting_repeats(text, repeated);
    // Text that doesn't parse is not an error here: the result succeeds with a default Json, so a
    // caller has to look at the content and not only at the success.
    if (!message) return Json();
    if (repeated) {
        const auto name = json_string(*message, "name");
        // Comparing optionals lets a message without a kind simply come out unequal, and `name` is
        // tested before it is dereferenced.
        if (json_string(*message, "kind") == std::optional<std::string>("command") && name)
            return Error{"invalid args for command `" + *name + "`: the key `" + *repeated + "` is given twice"};
        // Reached by the page's built-in operations, and by a command that carries no name to
        // report.
        return Error{"A page message gives the key `" + *repeated + "` twice"};
    }
    // `message` is a local optional, so its content is moved out to spare a copy of the whole
    // tree.
    return std::move(*message);
}

std::string page_interface_script(std::string_view origin) {
    std::string script(kScript);
    const std::string placeholder = "ORIGIN";
    // Only the first match is replaced, so the word must not appear in the script ahead of that
    // test, not even in a comment. It must also stay in the script: without a match, replace()
    // throws std::out_of_range.
    auto at = script.find(placeholder);
    // The placeholder stands bare in the script, and json_dump() supplies the quotes and escapes
    // that make the origin a string literal; a quote inside the origin can't end it early.
    script.replace(at, placeholder.size(), json_dump(Json(std::string(origin))));
    return script;
}

}  // namespace qf
