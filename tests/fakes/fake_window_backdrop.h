// SPDX-License-Identifier: MIT
// FakeWindowBackdrop: logs every call as "<operation> <label>" (applies with
// their tint's red value, "apply_blur picker 32"), answers from scripted
// outcomes (each operation can be made to fail with a display text), and
// keeps what the window would show: the applied effect and the corners.
// It checks no window: the glass code asks the web shell for that.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_backdrop.h"

namespace qf {

class FakeWindowBackdrop final : public WindowBackdrop {
public:
    Result<void> clear_acrylic(std::string_view label) override { return record("clear_acrylic", label, fail_clear); }
    Result<void> clear_blur(std::string_view label) override {
        auto done = record("clear_blur", label, fail_clear);
        if (done.ok()) effect.clear();
        return done;
    }
    Result<void> apply_acrylic(std::string_view label, Tint tint) override {
        auto done = record("apply_acrylic", label, acrylic_error, tint);
        if (done.ok()) effect = "acrylic";
        return done;
    }
    Result<void> apply_blur(std::string_view label, Tint tint) override {
        auto done = record("apply_blur", label, blur_error, tint);
        if (done.ok()) effect = "blur";
        return done;
    }
    Result<void> set_corner_preference(std::string_view label, CornerPreference corners) override {
        auto done = record(corners == CornerPreference::Round ? "corners_round" : "corners_default", label, corners_error);
        if (done.ok()) round = corners == CornerPreference::Round;
        return done;
    }
    Result<WindowTheme> theme(std::string_view label) override {
        std::lock_guard lock(m_mutex);
        m_calls.push_back("theme " + std::string(label));
        if (!scripted_theme) return Error{"no theme (scripted)"};
        return *scripted_theme;
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    void clear_calls() {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }

    // Scripted outcomes: an error text makes the operation fail with it.
    std::optional<std::string> acrylic_error;
    std::optional<std::string> blur_error;
    std::optional<std::string> corners_error;
    std::optional<std::string> fail_clear;
    std::optional<WindowTheme> scripted_theme = WindowTheme::Dark;

    // What the window shows: "", "acrylic" or "blur"; and its corners.
    std::string effect;
    bool round = false;

private:
    Result<void> record(const char* op, std::string_view label, const std::optional<std::string>& error,
                        std::optional<Tint> tint = std::nullopt) {
        std::lock_guard lock(m_mutex);
        std::string line = std::string(op) + " " + std::string(label);
        if (tint) line += " " + std::to_string(tint->red);
        m_calls.push_back(line);
        if (error) return Error{*error};
        return {};
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

}  // namespace qf
