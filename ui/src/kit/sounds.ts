// SPDX-License-Identifier: MIT
// The app's three short sounds, drawn with the page's audio synthesis: `pop`
// when something is done, `glass` when a version comes back, `beep` before a
// refusal. They follow the setting soundEffectsEnabled; with no audio device
// (or no audio at all) they are silent, never an error.
import { rpc } from "./bridge";

export type Sound = "pop" | "glass" | "beep";

export interface Tone {
  /** Hz at the start, and at the end when it glides. */
  from: number;
  to: number;
  /** Seconds after the sound starts. */
  at: number;
  length: number;
  peak: number;
  wave: OscillatorType;
}

const tone = (t: Partial<Tone> & Pick<Tone, "from" | "length" | "peak">): Tone => ({ to: t.from, at: 0, wave: "sine", ...t });

export const kTones: Record<Sound, Tone[]> = {
  pop: [tone({ from: 720, to: 360, length: 0.09, peak: 0.18 })],
  glass: [tone({ from: 1568, length: 0.5, peak: 0.12 }), tone({ from: 2349, at: 0.01, length: 0.42, peak: 0.06 })],
  beep: [tone({ from: 220, to: 196, length: 0.16, peak: 0.12, wave: "triangle" })],
};

/** The quiet end of every envelope: exponential ramps cannot reach 0. */
const kFloor = 0.0001;
/** How long a tone takes to reach its peak. */
const kAttack = 0.008;
/** How long an oscillator runs on past its tone, so the ramp ends in silence. */
const kTail = 0.02;

let enabled = true;
let context: AudioContext | null = null;
/** What makes the audio context; tests hand in their own. */
let makeContext: () => AudioContext = () => new AudioContext();

/** For tests: the audio context maker, and a fresh start. */
export function useAudio(make: () => AudioContext): void {
  makeContext = make;
  context = null;
}

/** Plays `sound` unless sounds are off and `always` is false. */
export function play(sound: Sound, always = false): void {
  if (!enabled && !always) return;
  try {
    context ??= makeContext();
    const now = context.currentTime;
    for (const t of kTones[sound]) {
      const start = now + t.at;
      const end = start + t.length;
      const osc = context.createOscillator();
      const gain = context.createGain();
      osc.type = t.wave;
      osc.frequency.setValueAtTime(t.from, start);
      osc.frequency.exponentialRampToValueAtTime(t.to, end);
      gain.gain.setValueAtTime(kFloor, start);
      gain.gain.exponentialRampToValueAtTime(t.peak, start + kAttack);
      gain.gain.exponentialRampToValueAtTime(kFloor, end);
      osc.connect(gain);
      gain.connect(context.destination);
      osc.start(start);
      osc.stop(end + kTail);
    }
  } catch {
    // No audio device, or no audio at all: silence.
  }
}

/** Sounds are on unless soundEffectsEnabled is exactly false; a failed read leaves them on. */
export async function refreshSounds(read: () => Promise<unknown> = () => rpc("settings")): Promise<void> {
  try {
    const record = (await read()) as Record<string, unknown> | null;
    enabled = record?.soundEffectsEnabled !== false;
  } catch {
    enabled = true;
  }
}

/** Sets sounds on or off directly (the Sound effects switch). */
export function setSoundsEnabled(on: boolean): void {
  enabled = on;
}
