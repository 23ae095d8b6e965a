// SPDX-License-Identifier: MIT
// Whether one copied word is a password someone made up, told apart from a
// word with structure that has the same mix of characters: a branch, a path,
// a link, a style rule, a time, a ticket, a key combination, a formula, a
// version, a chemical formula.
#pragma once

#include <string_view>

namespace qf::host {

// One word of 8 to 64 printable ASCII characters mixing lower case, capitals,
// digits and a symbol other than the '.', '_' and '-' that join the parts of
// names; that names nothing (a path, a link, an address, a call, a version,
// a file); and that has at least kMadeUpSpots of the places counted by
// made_up_spots.
bool password_shaped(std::string_view word);

// The places where a word mixes its characters as a password generator or a
// person disguising a word does, and text with structure does not:
// - a capital after a lower-case letter that starts no word ("pL2", "kT9"),
//   other than an acronym ("macOS"), a unit after a number ("5kW") or a
//   consonant and a vowel ("WiFi");
// - a word that breaks off one or two letters after an acronym ("IMAm-");
// - one or two digits inside a word ("w0rd", "Tr0ub4dor");
// - '@', '$', '!' or '|' standing for a letter inside a word ("P@ss");
// - a run of letters and digits that switches between them a third time and
//   more, each switch one place ("G7sEn3P"), unless it is hexadecimal;
// - a bracket or a double quote or backquote left unpaired;
// - no word at all: no piece of three letters or more with a vowel, nor a
//   standalone acronym of three to five capitals.
// A run of letters and digits that reads as a chemical formula ("Mg3",
// "NaHCO3", "PO4") is not searched for the first, second, third and fifth.
// Work and memory grow with the word's length alone (password_shaped asks it
// of words of at most 64 characters).
int made_up_spots(std::string_view word);

constexpr int kMadeUpSpots = 2;

}  // namespace qf::host
