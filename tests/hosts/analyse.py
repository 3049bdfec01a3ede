#!/usr/bin/python3
"""Signal checks for the host runs: MIDI file to event list, and checks that a
recorded host output is the talkbox sound.

  analyse.py events MIDI.mid RATE EVENTS.txt
      writes "SAMPLE STATUS DATA1 DATA2" lines (note on/off, pitch bend,
      controllers) at sample positions round(seconds * RATE), the rounding
      zorvel-render uses, so every host gets the notes at the same samples.

  analyse.py check HOST OUT.wav EVENTS.txt VOICE.wav [--reference REF.wav]
      [--latency N] [--compensated]
      prints what it measured and exits 1 with "HOST: ..." lines for each
      failure: output not finite, silent, exploding, its fundamental not
      following the notes, or (with a reference render from zorvel-render of
      the same input) not lining up with that render. N is the latency the
      plug-in reports; the offline render and an uncompensated host (jalv)
      deliver the sound N samples late, a compensating host (Ardour's master
      bus as the session script records it) moves it N samples earlier again. Where the output sits is measured by
      cross-correlation with the render, to the sample, and printed.

  analyse.py state HOST STATE.ttl ID=VALUE...
      reads the plug-in state an LV2 host saved (the framework's base64 text
      of the state blob in the plug-in's "StateString" property), prints its
      parameter values and exits 1 with "HOST: ..." lines when one of the
      given plain values is not what was saved.

Runs on Debian's /usr/bin/python3 (numpy, scipy).
"""
import re
import struct
import sys
import warnings
import xml.etree.ElementTree as ET

import numpy as np
from scipy.io import wavfile

# Extra chunks of a WAV (a BWF's, say) mean nothing here.
warnings.filterwarnings("ignore", category=wavfile.WavFileWarning)


def read_midi(path):
    """Returns [(seconds, bytes)] of the channel events of a type 0 or 1 SMF."""
    data = open(path, "rb").read()
    if data[:4] != b"MThd":
        raise SystemExit(f"{path}: not a standard MIDI file")
    header_len = struct.unpack(">I", data[4:8])[0]
    _, ntracks, division = struct.unpack(">HHH", data[8:14])
    if division & 0x8000:
        raise SystemExit(f"{path}: SMPTE time division is not supported")
    pos = 8 + header_len
    raw = []  # (tick, order, bytes or tempo)
    order = 0
    for _ in range(ntracks):
        if data[pos:pos + 4] != b"MTrk":
            raise SystemExit(f"{path}: bad track chunk")
        length = struct.unpack(">I", data[pos + 4:pos + 8])[0]
        p, end = pos + 8, pos + 8 + length
        tick, status = 0, 0
        while p < end:
            delta = 0
            while True:
                b = data[p]
                p += 1
                delta = (delta << 7) | (b & 0x7F)
                if not b & 0x80:
                    break
            tick += delta
            b = data[p]
            if b == 0xFF:
                kind, n = data[p + 1], data[p + 2]
                if kind == 0x51:
                    raw.append((tick, order, ("tempo", int.from_bytes(data[p + 3:p + 6], "big"))))
                p += 3 + n
            elif b in (0xF0, 0xF7):
                n = data[p + 1]
                p += 2 + n
            else:
                if b & 0x80:
                    status = b
                    p += 1
                size = 2 if status & 0xF0 in (0xC0, 0xD0) else 3
                msg = bytes([status]) + data[p:p + size - 1]
                p += size - 1
                raw.append((tick, order, msg))
            order += 1
        pos = end
    raw.sort(key=lambda e: (e[0], e[1]))
    events, tempo, last_tick, seconds = [], 500000, 0, 0.0
    for tick, _, item in raw:
        seconds += (tick - last_tick) * tempo / 1e6 / division
        last_tick = tick
        if isinstance(item, tuple):
            tempo = item[1]
        else:
            events.append((seconds, item))
    return events


def write_events(midi_path, rate, out_path):
    with open(out_path, "w") as f:
        for seconds, msg in read_midi(midi_path):
            sample = int(np.floor(seconds * rate + 0.5))
            padded = list(msg) + [0] * (3 - len(msg))
            f.write(f"{sample} {padded[0]} {padded[1]} {padded[2]}\n")


def read_events(path):
    events = []
    for line in open(path):
        parts = line.split()
        if len(parts) == 4:
            events.append(tuple(int(x) for x in parts))
    return events


def notes_from_events(events):
    """[(start, end, note)] of note-on/note-off pairs, monophonic."""
    notes, open_notes = [], {}
    for sample, status, d1, d2 in events:
        kind = status & 0xF0
        if kind == 0x90 and d2 > 0:
            open_notes[d1] = sample
        elif kind == 0x80 or (kind == 0x90 and d2 == 0):
            if d1 in open_notes:
                notes.append((open_notes.pop(d1), sample, d1))
    return sorted(notes)


def read_wav(path):
    rate, data = wavfile.read(path)
    if data.dtype.kind in "iu":
        data = data.astype(np.float64) / float(np.iinfo(data.dtype).max + 1)
    data = data.astype(np.float64)
    if data.ndim == 1:
        data = data[:, None]
    return rate, data


def note_pitch(x, rate, expected):
    """Measures a window against the note it should sound.

    The talkbox output is the synthesizer's harmonic series shaped by the
    voice's formants, so its strongest partial is often a formant-boosted
    harmonic rather than the fundamental, and autocorrelation pitch trackers
    lock onto it. Instead: the fundamental f within +-3 semitones of the note
    whose harmonic comb collects the most spectral peak power, the share of the
    power between f/2 and 4 kHz that lies on that comb, and the level of the
    partial at f against the strongest one (an octave error leaves f empty).
    Returns (cents off the note, comb share, fundamental level in dB)."""
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)), 1 << 15)) ** 2
    bin_hz = rate / float(1 << 15)
    top = 4000.0

    def at(freq):
        return float(spectrum[int(round(freq / bin_hz))])

    def peak(freq, rel=0.02):
        lo, hi = int(freq * (1 - rel) / bin_hz), int(np.ceil(freq * (1 + rel) / bin_hz)) + 1
        return float(np.max(spectrum[lo:hi]))

    # The same number of partials for every candidate, sampled at their exact
    # frequencies: the upper partials' narrow lobes make the comb sharp.
    harmonics = range(1, int(top / expected) + 1)
    best_f, best_score = expected, -1.0
    for cents in range(-300, 301, 5):
        f = expected * 2.0 ** (cents / 1200.0)
        score = sum(at(k * f) for k in harmonics)
        if score > best_score:
            best_f, best_score = f, score
    lobe = 2.5 / (len(x) / rate)  # Hann main lobe half width [Hz], with margin
    on_comb = 0.0
    for k in range(1, int(top / best_f) + 1):
        lo, hi = int((k * best_f - lobe) / bin_hz), int((k * best_f + lobe) / bin_hz) + 1
        on_comb += float(np.sum(spectrum[lo:hi]))
    total = float(np.sum(spectrum[int(0.5 * best_f / bin_hz):int(top / bin_hz)]))
    partials = [peak(k * best_f) for k in range(1, int(top / best_f) + 1)]
    fundamental_db = 10.0 * np.log10(max(partials[0], 1e-30) / max(max(partials), 1e-30))
    return 1200.0 * np.log2(best_f / expected), on_comb / max(total, 1e-30), fundamental_db


def db(x):
    return 20.0 * np.log10(max(x, 1e-12))


def check(host, out_path, events_path, voice_path, reference=None, latency=0, compensated=False):
    failures = []
    rate, out = read_wav(out_path)
    vrate, voice = read_wav(voice_path)
    voice = voice[:, 0]
    if vrate != rate:
        failures.append(f"output rate {rate} Hz differs from the voice's {vrate} Hz")
    events = read_events(events_path)
    notes = notes_from_events(events)

    finite = bool(np.all(np.isfinite(out)))
    print(f"{host}: {out.shape[0]} frames x {out.shape[1]} channels at {rate} Hz, finite={finite}")
    if not finite:
        failures.append("output has NaN or infinite samples")
        out = np.nan_to_num(out, nan=0.0, posinf=0.0, neginf=0.0)
    mono = out[:, 0]
    voice_len = min(len(voice), len(mono))
    rms = float(np.sqrt(np.mean(mono[:voice_len] ** 2))) if voice_len else 0.0
    peak = float(np.max(np.abs(out))) if out.size else 0.0
    print(f"{host}: level over the voice {db(rms):.1f} dBFS RMS, peak {db(peak):.1f} dBFS")
    if db(rms) < -50.0:
        failures.append(f"output is silent ({db(rms):.1f} dBFS RMS over the voice)")
    if peak > 8.0:
        failures.append(f"output explodes (peak {peak:.2f})")
    if out.shape[1] > 1:
        if np.max(np.abs(out[:voice_len, 1])) < 1e-6 and rms > 1e-4:
            failures.append("second output channel is silent")

    # Fundamental per note, where the voice is speaking (the talkbox is silent
    # in the voice's gaps by design).
    win = int(0.08 * rate)
    voice_rms_all = np.sqrt(np.mean(voice ** 2))

    def follow(delay):
        checked, matched, report = 0, 0, []
        for start, end, note in notes:
            a, b = start + int(0.06 * rate), min(end, len(mono)) - int(0.01 * rate)
            expected = 440.0 * 2.0 ** ((note - 69) / 12.0)
            for w in range(a + delay, b + delay - win + 1, win):
                seg_voice = voice[w - delay:w - delay + win]
                seg = mono[w:w + win]
                if len(seg) < win or len(seg_voice) < win:
                    continue
                if np.sqrt(np.mean(seg_voice ** 2)) < 0.3 * voice_rms_all or np.sqrt(np.mean(seg ** 2)) < 1e-4:
                    continue
                cents, share, fundamental_db = note_pitch(seg, rate, expected)
                checked += 1
                if abs(cents) < 30.0 and share > 0.6 and fundamental_db > -30.0:
                    matched += 1
                elif len(report) < 6:
                    report.append(f"note {note} ({expected:.1f} Hz) at {w / rate:.2f} s: {cents:+.0f} cents, "
                                  f"{100 * share:.0f} % on its harmonics, fundamental {fundamental_db:.0f} dB")
        return checked, matched, report

    # Where the host's output sits against its input: measured against the
    # offline render when there is one, else taken from the latency.
    delay = 0 if compensated else latency
    aligned = None
    if reference is not None:
        rrate, ref = read_wav(reference)
        ref = ref[:, 0]
        if rrate != rate:
            failures.append(f"reference rate {rrate} Hz differs from the output's {rate} Hz")
        # The render delivers the sound `latency` samples late; a host that
        # compensates puts it `latency` earlier, one that does not leaves it
        # there. Sample-exact cross-correlation over +-8000 samples (more than
        # twice the latency) finds where it really is: host[n] = ref[n - lag].
        search = 8000
        n = min(len(ref), len(mono))
        size = 1 << int(np.ceil(np.log2(2 * n + search)))
        xc = np.fft.irfft(np.fft.rfft(mono[:n], size) * np.conj(np.fft.rfft(ref[:n], size)), size)
        lags = np.concatenate((np.arange(0, search + 1), np.arange(-search, 0)))
        values = np.concatenate((xc[:search + 1], xc[-search:]))
        lag = int(lags[np.argmax(values)])
        expected = -latency if compensated else 0
        offset = lag - expected
        delay = max(0, latency + lag)
        # The comparison over the part both signals cover at that lag.
        if lag >= 0:
            host_part, ref_part = mono[lag:n], ref[:n - lag]
        else:
            host_part, ref_part = mono[:n + lag], ref[-lag:n]
        norm = np.sqrt(np.sum(host_part ** 2) * np.sum(ref_part ** 2))
        corr = float(np.sum(host_part * ref_part) / norm) if norm > 0 else 0.0
        err = float(np.sqrt(np.mean((host_part - ref_part) ** 2)) / max(np.sqrt(np.mean(ref_part ** 2)), 1e-12))
        aligned = (lag, offset, corr, err)
        print(f"{host}: against zorvel-render (latency {latency}): the output sits {lag:+d} samples from the render, "
              f"{offset:+d} from {'a full latency compensation' if compensated else 'the same alignment'}; "
              f"correlation {corr:.4f}, difference {db(err):.1f} dB below the render")

    checked, matched, report = follow(delay)
    share = matched / checked if checked else 0.0
    print(f"{host}: fundamental on the note (30 cents) in {matched} of {checked} voiced 80 ms windows "
          f"({100 * share:.0f} %) over {len(notes)} notes")
    for line in report:
        print(f"{host}:   off: {line}")
    if checked < 10:
        failures.append(f"only {checked} voiced windows under notes to measure the pitch in")
    elif share < 0.8:
        failures.append(f"fundamental follows the notes in only {100 * share:.0f} % of voiced windows")

    if aligned is not None and rms > 1e-4:
        lag, offset, corr, err = aligned
        if not compensated:
            if offset != 0:
                failures.append(f"output lies {offset} samples off the offline render beyond what the reported latency {latency} explains")
        elif abs(offset) <= 2:
            pass
        elif offset == latency:
            failures.append(f"the host did not compensate the latency of {latency} samples (output {offset} samples late)")
        else:
            failures.append(f"output sits {offset:+d} samples from where a compensation of the reported "
                            f"latency {latency} puts it")
        # The talkbox analyses the voice in frames counted from its preparation;
        # a host runs it for a while before the transport starts, so its frame
        # grid sits elsewhere than in the offline render, which alone gives
        # correlations from 0.90 (pre-rolled hosts) to 0.99. A wrong parameter
        # value or a lost note gives far less (0.4 for the defaults against the
        # values the sessions set).
        floor = 0.8 if compensated else 0.85
        if corr < floor:
            failures.append(f"output differs from the offline render of the same input (correlation {corr:.3f})")

    for f in failures:
        print(f"{host}: FAIL: {f}")
    return 1 if failures else 0


JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def decode_juce_base64(text):
    """The framework's MemoryBlock base64 form: "<size>.<chars>", 6-bit groups
    taken from the bytes least significant bit first, in its own alphabet."""
    size, _, chars = text.partition(".")
    size = int(size)
    value = 0
    for i, c in enumerate(chars):
        value |= JUCE_BASE64.index(c) << (6 * i)
    return value.to_bytes((6 * len(chars) + 7) // 8, "little")[:size]


def state_values(ttl_path):
    text = open(ttl_path).read()
    m = re.search(r':StateString>\s+"([0-9]+\.[^"]*)"', text)
    if m is None:
        raise SystemExit(f"{ttl_path}: no StateString property")
    blob = decode_juce_base64(m.group(1))
    if blob[:4] != b"VC2!":
        raise SystemExit(f"{ttl_path}: the state is not in the framework's XML envelope")
    length = struct.unpack("<I", blob[4:8])[0]
    root = ET.fromstring(blob[8:8 + length].rstrip(b"\0").decode("utf-8"))
    return {p.get("id"): float(p.get("value")) for p in root.iter("PARAM")}


def check_state(host, ttl_path, expected):
    values = state_values(ttl_path)
    failures = []
    print(f"{host}: saved state holds {len(values)} parameters")
    for item in expected:
        key, _, want = item.partition("=")
        got = values.get(key)
        print(f"{host}: saved {key} = {got} (set {want})")
        if got is None or abs(got - float(want)) > 1e-4 * max(1.0, abs(float(want))):
            failures.append(f"saved state has {key} = {got}, the session set {want}")
    for f in failures:
        print(f"{host}: FAIL: {f}")
    return 1 if failures else 0


def main(argv):
    if len(argv) >= 4 and argv[1] == "state":
        return check_state(argv[2], argv[3], argv[4:])
    if len(argv) >= 5 and argv[1] == "events":
        write_events(argv[2], int(argv[3]), argv[4])
        return 0
    if len(argv) >= 6 and argv[1] == "check":
        reference, latency, compensated = None, 0, False
        rest = argv[6:]
        while rest:
            if rest[0] == "--reference" and len(rest) > 1:
                reference, rest = rest[1], rest[2:]
            elif rest[0] == "--compensated":
                compensated, rest = True, rest[1:]
            elif rest[0] == "--latency" and len(rest) > 1:
                latency, rest = int(rest[1]), rest[2:]
            else:
                raise SystemExit(f"unknown argument {rest[0]}")
        return check(argv[2], argv[3], argv[4], argv[5], reference, latency, compensated)
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
