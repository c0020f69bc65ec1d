"""MuseScore 3 reads the sheet music of every song the tests check, every
track, as it was written: each file opens without an error (nor "is not a
valid MusicXML file", which MuseScore prints where its schema rejects one),
and the MIDI file it writes back holds every note at its key and onset.

    musescore_round_trip.py MUSICXML_CORPUS

MUSICXML_CORPUS is the tests' tool that writes the files and the notes
each should play (tests/musicxml_corpus.cpp). MuseScore runs headless, on
batches of files in parallel (one start-up costs more than most files);
its MIDI files are read with mido (Debian's python3-mido). Exits 77, with
the reason, where either is missing.
"""

import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(SKIP)


def expected_notes(path):
    """The parts of a .notes file: (name, sorted (key, onset) pairs)."""
    parts = []
    with open(path, encoding="ascii") as notes:
        for line in notes:
            if line.startswith("part "):
                parts.append((line[5:].strip(), []))
            else:
                key, onset = line.split()
                parts[-1][1].append((int(key), int(onset)))
    return [(name, sorted(notes)) for name, notes in parts]


def played_notes(mido, path):
    """Each track's (key, onset) pairs of a MIDI file, the tracks without
    notes (MuseScore's first, of the tempo) left out."""
    midi = mido.MidiFile(path)
    if midi.ticks_per_beat != 480:
        raise ValueError(f"{midi.ticks_per_beat} ticks a quarter")
    tracks = []
    for track in midi.tracks:
        time = 0
        notes = []
        for message in track:
            time += message.time
            if message.type == "note_on" and message.velocity > 0:
                notes.append((message.note, time))
        if notes:
            tracks.append(sorted(notes))
    return tracks


def convert(musescore, folder, names):
    """Runs MuseScore once over a batch: its output, said per file."""
    job = os.path.join(folder, f"job-{names[0]}.json")
    with open(job, "w", encoding="utf-8") as out:
        json.dump([{"in": f"{name}.musicxml", "out": f"{name}.mid"} for name in names], out)
    environment = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=folder)
    run = subprocess.run([musescore, "-j", job], cwd=folder, env=environment, capture_output=True,
                         text=True, errors="replace", timeout=600, check=False)
    return run.returncode, run.stdout + run.stderr


# Lines of MuseScore's that say a file did not read, or read wrong.
FAILURE = re.compile(r"error|not a valid MusicXML|failed|cannot|unable", re.IGNORECASE)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    musescore = shutil.which("mscore3") or shutil.which("musescore3")
    if musescore is None:
        skip("MuseScore 3 not found (apt-get install musescore3)")
    try:
        import mido  # pylint: disable=import-outside-toplevel
    except ImportError:
        skip("mido not found for this python3 (apt-get install python3-mido)")

    folder = tempfile.mkdtemp(prefix="qormml-musescore-")
    try:
        subprocess.run([sys.argv[1], folder], check=True)
        names = sorted(name[:-len(".musicxml")] for name in os.listdir(folder) if name.endswith(".musicxml"))
        batches = min(len(names), os.cpu_count() or 1, 8)  # ctest gives it 8 processors
        faults = []
        with concurrent.futures.ThreadPoolExecutor(batches) as pool:
            runs = pool.map(lambda batch: convert(musescore, folder, names[batch::batches]), range(batches))
            for status, output in runs:
                if status != 0:
                    faults.append(f"MuseScore exited with {status}")
                faults += [f"MuseScore: {line}" for line in output.splitlines() if FAILURE.search(line)]
        for name in names:
            expected = expected_notes(os.path.join(folder, f"{name}.notes"))
            midi = os.path.join(folder, f"{name}.mid")
            if not os.path.exists(midi):
                faults.append(f"{name}: no MIDI file written")
                continue
            played = played_notes(mido, midi)
            # A part without notes gives MuseScore no track of notes.
            sounding = [(part, notes) for part, notes in expected if notes]
            if len(played) != len(sounding):
                faults.append(f"{name}: {len(played)} tracks of notes played, {len(sounding)} parts with notes")
                continue
            for (part, notes), heard in zip(sounding, played):
                if heard != notes:
                    missing = sorted(set(notes) - set(heard))[:5]
                    extra = sorted(set(heard) - set(notes))[:5]
                    faults.append(f"{name}, {part}: {len(heard)} notes played of {len(notes)}; "
                                  f"missing (key, onset) {missing}, not written {extra}")
        for fault in faults:
            print(fault)
        print(f"{len(names)} files read back by MuseScore 3, {len(faults)} faults")
        return 1 if faults else 0
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    sys.exit(main())
