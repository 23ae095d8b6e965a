// SPDX-License-Identifier: MIT
// The share sheets' words (each failure's message by work and subject, the
// list's names, kinds and order) and the sounds: their tones, the switch,
// the setting, and silence when there is no audio.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { kTones, play, refreshSounds, setSoundsEnabled, useAudio } from "../src/kit/sounds.ts";
import { failureOf, kindIcon, kindWord, linkName, newestFirst, serverName, shareMessage, type SharedLink } from "../src/notes/share/sharewords.ts";

describe("share messages", () => {
  test("each failure says its words for the work and the subject", () => {
    const cases: [Parameters<typeof shareMessage>, string][] = [
      [["tooLarge", "creating", false], "This note is too large to share. A shared copy can be up to 10 MB. Remove a few pictures and try again."],
      [["tooLarge", "updating", true], "This diagram is too large to share. A shared copy can be up to 10 MB. Remove a few pictures and try again."],
      [["offline", "creating", false, "files.example.org"], "The sharing server (files.example.org) could not be reached. Check your connection and try again."],
      [["offline", "stopping", false, ""], "The sharing server could not be reached. Check your connection and try again."],
      [["busy", "creating", true], "Too many links were made from this network in the last minute. Try again in a minute."],
      [["ended", "updating", false], "This link has ended. Create a new one to share the note again."],
      [["ended", "updating", true], "This link has ended. Create a new one to share the diagram again."],
      [["refused", "creating", false], "The link could not be made. Try again later."],
      [["refused", "updating", true], "The link could not be updated. Try again later."],
      [["refused", "stopping", false], "The link could not be stopped. Try again later."],
    ];
    for (const [args, words] of cases) assert.equal(shareMessage(...args), words, args.join(" "));
  });

  test("an answer that names no known failure, or none at all, is refused", () => {
    assert.equal(failureOf({ failure: "busy" }), "busy");
    for (const answer of [null, undefined, {}, { failure: "nope" }, { failure: 3 }, "offline"]) assert.equal(failureOf(answer), "refused");
  });

  test("the offline message names the server's host, never its path or key", () => {
    assert.equal(serverName("https://files.example.org/s/ab12.html#secretkey"), "files.example.org");
    assert.equal(serverName("not an address"), "");
  });
});

describe("shared links list", () => {
  const link = (over: Partial<SharedLink>): SharedLink => ({ id: "1", url: "http://h/s/a.html#k", title: "", kind: "note", source: "9", expiresMs: 0, updatedMs: 0, ...over });

  test("names, kinds and icons", () => {
    assert.equal(linkName(link({ title: "  Trip  " })), "Trip");
    assert.equal(linkName(link({ kind: "diagram" })), "Untitled Diagram");
    // A chart without a title is an untitled note of the kind Chart.
    assert.equal(linkName(link({ kind: "chart" })), "Untitled Note");
    assert.deepEqual(
      (["note", "diagram", "chart"] as const).map((kind) => [kindWord(kind), kindIcon(kind)]),
      [["Note", "doc"], ["Diagram", "grid"], ["Chart", "chart"]],
    );
  });

  test("the most recently updated first", () => {
    const links = [link({ id: "a", updatedMs: 5 }), link({ id: "b", updatedMs: 9 }), link({ id: "c", updatedMs: 7 })];
    assert.deepEqual(newestFirst(links).map((l) => l.id), ["b", "c", "a"]);
  });
});

/** An audio context that records what is scheduled, as far as the sounds use one. */
function recorder() {
  const events: string[] = [];
  const param = (name: string) => ({
    setValueAtTime: (v: number, t: number) => events.push(`${name} set ${v} @${t.toFixed(3)}`),
    exponentialRampToValueAtTime: (v: number, t: number) => events.push(`${name} ramp ${v} @${t.toFixed(3)}`),
  });
  const context = {
    currentTime: 1,
    destination: {},
    createOscillator: () => {
      const osc = {
        type: "",
        frequency: param("freq"),
        connect: () => {},
        start: (t: number) => events.push(`start ${osc.type} @${t.toFixed(3)}`),
        stop: (t: number) => events.push(`stop @${t.toFixed(3)}`),
      };
      return osc;
    },
    createGain: () => ({ gain: param("gain"), connect: () => {} }),
  };
  return { events, context: context as unknown as AudioContext };
}

describe("sounds", () => {
  test("a tone glides, swells from near silence to its peak and back, and stops just after", () => {
    const { events, context } = recorder();
    useAudio(() => context);
    setSoundsEnabled(true);
    play("beep");
    assert.deepEqual(events, [
      "freq set 220 @1.000",
      "freq ramp 196 @1.160",
      "gain set 0.0001 @1.000",
      "gain ramp 0.12 @1.008",
      "gain ramp 0.0001 @1.160",
      "start triangle @1.000",
      "stop @1.180",
    ]);
  });

  test("the tones of the three sounds", () => {
    assert.deepEqual(kTones.pop, [{ from: 720, to: 360, at: 0, length: 0.09, peak: 0.18, wave: "sine" }]);
    assert.deepEqual(kTones.glass.map((t) => [t.from, t.to, t.at, t.length, t.peak, t.wave]), [
      [1568, 1568, 0, 0.5, 0.12, "sine"],
      [2349, 2349, 0.01, 0.42, 0.06, "sine"],
    ]);
  });

  test("the setting: absent plays, false silences, the switch's own sound plays either way", async () => {
    const { events, context } = recorder();
    useAudio(() => context);
    const starts = () => events.filter((e) => e.startsWith("start")).length;
    await refreshSounds(async () => ({}));
    play("pop");
    assert.equal(starts(), 1);
    await refreshSounds(async () => ({ soundEffectsEnabled: false }));
    play("pop");
    assert.equal(starts(), 1);
    play("pop", true);
    assert.equal(starts(), 2);
    // A failed read turns them back on.
    await refreshSounds(async () => {
      throw new Error("no host");
    });
    play("glass");
    assert.equal(starts(), 4);
  });

  test("no audio device, or no audio at all, is silence and no error", () => {
    setSoundsEnabled(true);
    useAudio(() => {
      throw new Error("no device");
    });
    assert.doesNotThrow(() => play("pop"));
    const { context } = recorder();
    useAudio(() => ({ ...context, createOscillator: () => { throw new Error("closed"); } }) as unknown as AudioContext);
    assert.doesNotThrow(() => play("glass"));
    // Node has no AudioContext at all: the real maker throws, and that is silence too.
    useAudio(() => new AudioContext());
    assert.doesNotThrow(() => play("beep"));
  });
});
