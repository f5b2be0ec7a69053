/*
 * Puts small audio files on disk for the metadata tests and gives them a second tag tool to check
 * against. make_tone is the way in: it picks the encoder from the file extension, keeps one
 * untagged template per extension in a directory shared by the whole run, and copies that template
 * to the wanted path. Tags and pictures then go in through Mutagen, which writes the embedded
 * Python script into a caller's directory and starts it with the system Python. Its tag and dump
 * commands also choose the format by extension, so a fixture needs a real one.
 */
#pragma once
// Audio fixtures: sine tones made by ffmpeg (and mpcenc), an APE file built here (header and an APEv2
// tag), tags written and read back by mutagen as the second tool.
#include <string>

#include <nlohmann/json.hpp>

#include "metadata/support.hpp"

namespace meta_test {

// mutagen helper: "tag FILE JSON" writes tags, "dump FILE" prints {"kind": …, "tags": {…},
// "pictures": [[type, mime, len]…]}, "ape FILE" builds an untagged APE file, "apic FILE JSON"
// adds ID3v2 pictures [[type, mime, hexbytes]…], "flacpics FILE JSON" adds FLAC pictures.
inline const char* kMutagenScript = R"PY(
import sys, json, struct
import mutagen
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, TDRC, COMM, APIC, ID3NoHeaderError, POPM, TXXX
from mutagen.apev2 import APEv2, APENoHeaderError
from mutagen.flac import FLAC, Picture
from mutagen.mp4 import MP4
from mutagen.oggvorbis import OggVorbis
from mutagen.oggopus import OggOpus
from mutagen.wave import WAVE
import base64

def kind(path):
    e = path.rsplit('.', 1)[-1].lower()
    return e

def open_id3(path):
    try:
        return ID3(path)
    except ID3NoHeaderError:
        return ID3()

def tag(path, tags):
    e = kind(path)
    if e in ('mp3', 'aac'):
        t = open_id3(path)
        for k, v in tags.items():
            cls = {'title': TIT2, 'artist': TPE1, 'album': TALB, 'track': TRCK, 'date': TDRC}[k]
            t.add(cls(encoding=3, text=v))
        t.save(path, v2_version=4)
    elif e == 'wav':
        f = WAVE(path)
        if f.tags is None: f.add_tags()
        for k, v in tags.items():
            cls = {'title': TIT2, 'artist': TPE1, 'album': TALB, 'track': TRCK, 'date': TDRC}[k]
            f.tags.add(cls(encoding=3, text=v))
        f.save()
    elif e in ('ape', 'mpc', 'wv'):
        try:
            t = APEv2(path)
        except APENoHeaderError:
            t = APEv2()
        m = {'title': 'Title', 'artist': 'Artist', 'album': 'Album', 'track': 'Track', 'date': 'Year'}
        for k, v in tags.items(): t[m[k]] = v
        t.save(path)
    elif e == 'm4a':
        f = MP4(path)
        m = {'title': '\xa9nam', 'artist': '\xa9ART', 'album': '\xa9alb', 'date': '\xa9day'}
        for k, v in tags.items():
            if k == 'track': f['trkn'] = [(int(v.split('/')[0]), int(v.split('/')[1]) if '/' in v else 0)]
            else: f[m[k]] = v
        f.save()
    else:
        f = mutagen.File(path)
        m = {'title': 'TITLE', 'artist': 'ARTIST', 'album': 'ALBUM', 'track': 'TRACKNUMBER', 'date': 'DATE'}
        for k, v in tags.items(): f[m[k]] = v
        f.save()

def dump(path):
    e = kind(path)
    out = {'tags': {}, 'pictures': []}
    if e in ('mp3', 'aac', 'wav'):
        t = (WAVE(path).tags if e == 'wav' else (ID3(path) if True else None))
        if t is not None:
            out['version'] = t.version[1]
            for k in ('TIT2', 'TPE1', 'TALB', 'TRCK', 'TDRC', 'TBPM', 'TPUB'):
                if k in t: out['tags'][k] = str(t[k].text[0])
            for lab in t.getall('TXXX'): out['tags']['TXXX:' + lab.desc] = str(lab.text[0])
            for c in t.getall('COMM'): out['tags']['COMM:' + c.desc] = str(c.text[0])
            for p in t.getall('APIC'): out['pictures'].append([int(p.type), p.mime, len(p.data)])
    elif e in ('ape', 'mpc', 'wv'):
        try:
            t = APEv2(path)
            for k, v in t.items():
                if v.kind == 0: out['tags'][k[:1].upper() + k[1:].lower()] = str(v)
                else: out['pictures'].append([k, '', len(v.value)])
        except APENoHeaderError:
            pass
    elif e == 'm4a':
        f = MP4(path)
        for k, v in (f.tags or {}).items():
            if k == 'covr': out['pictures'] = [[3, 'png' if c.imageformat == 14 else 'jpeg', len(c)] for c in v]
            elif k == 'trkn': out['tags'][k] = '%d/%d' % v[0]
            else: out['tags'][k] = str(v[0])
    else:
        f = mutagen.File(path)
        for k, v in (f.tags or {}).items():
            if k.lower() != 'metadata_block_picture': out['tags'][k.upper()] = v[0] if isinstance(v, list) else str(v)
        if isinstance(f, FLAC):
            out['pictures'] = [[p.type, p.mime, len(p.data)] for p in f.pictures]
    print(json.dumps(out))

def ape(path):
    # "MAC " descriptor (version 3990) and header: 1 frame of 44100 blocks, 16-bit stereo 44100 Hz.
    desc = b'MAC ' + struct.pack('<HH', 3990, 0) + struct.pack('<IIIIIII', 52, 24, 0, 0, 0, 0, 0) + b'\0' * 16
    head = struct.pack('<HHIIIHHI', 2000, 0, 73728, 44100, 1, 16, 2, 44100)
    open(path, 'wb').write(desc + head + b'\0' * 4096)

def apic(path, pics):
    t = open_id3(path)
    for typ, mime, hexd in pics:
        t.add(APIC(encoding=3, mime=mime, type=typ, desc=str(len(t.getall('APIC'))), data=bytes.fromhex(hexd)))
    t.save(path, v2_version=4)

def flacpics(path, pics):
    f = FLAC(path)
    for typ, mime, hexd in pics:
        p = Picture(); p.type = typ; p.mime = mime; p.data = bytes.fromhex(hexd); f.add_picture(p)
    f.save()

cmd, path = sys.argv[1], sys.argv[2]
if len(sys.argv) > 3 and sys.argv[3].startswith('@'): sys.argv[3] = open(sys.argv[3][1:]).read()
if cmd == 'tag': tag(path, json.loads(sys.argv[3]))
elif cmd == 'dump': dump(path)
elif cmd == 'ape': ape(path)
elif cmd == 'apic': apic(path, json.loads(sys.argv[3]))
elif cmd == 'flacpics': flacpics(path, json.loads(sys.argv[3]))
)PY";

// The directory given must exist and stay for as long as the object is used, since each command
// runs the script file stored there. Every call starts a fresh Python process, so state passes
// between commands through files alone.
struct Mutagen {
    fs::path script;
    explicit Mutagen(const fs::path& dir) : script(dir / "tags.py") { write_file(script, kMutagenScript); }
    // An empty arg drops the third argument altogether. The ape command needs none, while tag,
    // apic and flacpics parse it as JSON and would stop with an IndexError.
    void run(const std::string& cmd, const fs::path& file, const std::string& arg = "") const {
        // The JSON has to arrive as one argument, so it is wrapped in a path and goes through the
        // same q as the file names.
        sh(fmt::format("/usr/bin/python3 {} {} {} {}", q(script), cmd, q(file), arg.empty() ? "" : q(fs::path(arg))));
    }
    nlohmann::json dump(const fs::path& file) const {
        const auto out = sh_out(fmt::format("/usr/bin/python3 {} dump {}", q(script), q(file)));
        // With exceptions switched off, output that is not JSON, an empty one included, gives a
        // discarded value. Callers can test for that with is_object.
        return nlohmann::json::parse(out, nullptr, false);
    }
};

// Declared ahead because make_tone calls it on the first request for an extension.
inline void make_tone_anew(const Mutagen& m, const fs::path& p);

// A 1.5 s sine tone in the container of the extension (mpc through mpcenc, ape built by the script).
// Each format is encoded once per test run and copied.
inline void make_tone(const Mutagen& m, const fs::path& p) {
    // Being static in an inline function, this is one object for the whole program, made on the
    // first call and kept until exit, so it outlives the per-test directories.
    static korvel::testing::TempDir templates("korvel-tones");
    // The name depends on the extension alone: a.mp3 and locked.mp3 both come from tone.mp3. Tests
    // tag their copies, and the template itself has to stay untagged.
    const fs::path t = templates.path() / ("tone" + p.extension().string());
    if (!fs::exists(t)) make_tone_anew(m, t);
    // Asking for the same path twice gives an untagged copy again instead of an error.
    fs::copy_file(t, p, fs::copy_options::overwrite_existing);
}

inline void make_tone_anew(const Mutagen& m, const fs::path& p) {
    const std::string ext = p.extension().string();
    if (ext == ".ape") return m.run("ape", p);
    if (ext == ".mpc") {
        // mpcenc is fed a WAV, so one is made first. For tone.mpc it is called tone.mpc.wav, which
        // cannot clash with the template tone.wav; with that name, the removal below would delete
        // the template.
        const fs::path wav = p.string() + ".wav";
        sh(fmt::format("ffmpeg -loglevel error -y -f lavfi -i sine=f=440:d=1.5 -ac 2 {}", q(wav)));
        sh(fmt::format("mpcenc --silent --overwrite {} {}", q(wav), q(p)));
        fs::remove(wav);
        return;
    }
    // Stays empty for .flac and .wav, where ffmpeg picks the encoder from the output name.
    std::string codec;
    if (ext == ".ogg")
        codec = "-c:a libvorbis";
    else if (ext == ".opus")
        codec = "-c:a libopus";
    else if (ext == ".m4a")
        codec = "-c:a aac";
    else if (ext == ".wv")
        codec = "-c:a wavpack";
    else if (ext == ".mp3")
        codec = "-c:a libmp3lame";
    else if (ext == ".aac")
        codec = "-c:a aac -f adts";
    const char* rate = ext == ".opus" ? "48000" : "44100";  // Opus runs at 48 kHz
    // The tests depend on the length and the two channels: 1.5 s is expected as Duration 1, cut to
    // whole seconds. The -map_metadata -1 option keeps input metadata out of the template.
    sh(fmt::format("ffmpeg -loglevel error -y -f lavfi -i sine=f=440:d=1.5 -ac 2 -ar {} {} -map_metadata -1 {}", rate,
                   codec, q(p)));
}

}  // namespace meta_test
