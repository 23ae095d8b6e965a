// SPDX-License-Identifier: MIT
// Typing text out: the command `type_out` types a text into the application
// in front as key events instead of pasting it, on a thread of its own, one
// typing at a time; holding Esc stops it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/command.h"

namespace qf {

inline constexpr std::chrono::milliseconds kTypingStartMs{400};
inline constexpr std::chrono::milliseconds kTypingGapMs{12};
inline constexpr std::chrono::milliseconds kTypingEndMs{150};
// Characters sent in one batch of key events.
inline constexpr size_t kTypingPieceChars = 18;

inline constexpr std::string_view kWaylandNoTyping = "Wayland takes no typing from apps";
inline constexpr std::string_view kAlreadyTyping = "Already typing";

// The typing out's record in the App (App::feature<TypingOut>).
struct TypingOut {
    // Set while a typing out runs; only one runs at a time.
    std::atomic<bool> busy{false};
};

Result<Json> command_type_out(const AppHandle& app, const CommandCaller&, const Json& args);

// Thread body: types `text`, then clears the typing-busy flag.
void type_out_thread(const AppHandle& app, std::string text);

}  // namespace qf
