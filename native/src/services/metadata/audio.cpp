/*
 * Reads and edits the tags, stream properties and covers of audio files through TagLib. Reading
 * runs through probe_tagged_file: the path is checked, the type comes from the extension (for .ogg
 * and .oga from the stream's first pages), TagLib parses the file, and read_tagged turns what it
 * found into Tag values with generic item keys. build_metadata_map flattens those into one text
 * map, and extract_embedded_audio_cover picks one picture from them. The editor side,
 * read_audio_tags and write_audio_tags, works on the TagLib property map of a single tag instead.
 * A write edits a copy of the file in memory and replaces the file on disk as its last step, so an
 * error before that leaves the old file as it was. The static tables are filled on first use and
 * then only read.
 */
#include "services/metadata/audio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include "services/atomic_text/atomic_text.hpp"
#include "utils/error.hpp"
#include "utils/utf8.hpp"
#include "utils/text.hpp"

namespace korvel::services::metadata::audio {

namespace {

using TagLib::ByteVector;
using TagLib::String;

// Takes the error code as an argument, so the caller must read errno before a later call can
// change it.
std::string os_error(int e) { return fmt::format("{} (os error {})", std::strerror(e), e); }

// utf8 and tl are the two directions between TagLib's strings and the UTF-8 std::string used
// elsewhere here. Text must cross through them: TagLib would take a plain std::string as Latin-1
// and garble what is not ASCII.
std::string utf8(const String& s) { return s.to8Bit(true); }
String tl(const std::string& s) { return String(s, String::UTF8); }

// The range from tab to carriage return covers the codes 9 to 13, so line feed, vertical tab and
// form feed count as well.
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Trims white space, the Unicode spaces included (the UTF-8 forms of U+0085, U+00A0, U+1680,
// U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string trim(const std::string& s) {
    // Gives the byte length of the white space character that starts at i, or 0 when there is
    // none. The length checks come before the following bytes are read, so a character cut off at
    // the end of the string is simply not white space.
    auto lead = [&](size_t i) -> size_t {
        const auto c = static_cast<unsigned char>(s[i]);
        if (is_space(c)) return 1;
        if (c == 0xC2 && i + 1 < s.size() &&
            (static_cast<unsigned char>(s[i + 1]) == 0x85 || static_cast<unsigned char>(s[i + 1]) == 0xA0))
            return 2;
        if (i + 2 < s.size()) {
            const auto b = static_cast<unsigned char>(s[i + 1]), d = static_cast<unsigned char>(s[i + 2]);
            if (c == 0xE1 && b == 0x9A && d == 0x80) return 3;
            // U+2000 to U+200A are the bytes E2 80 80 to E2 80 8A, which the one upper bound
            // covers because a continuation byte starts at 0x80. U+2028, U+2029 and U+202F end in
            // A8, A9 and AF.
            if (c == 0xE2 && b == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;
            if (c == 0xE2 && b == 0x81 && d == 0x9F) return 3;
            if (c == 0xE3 && b == 0x80 && d == 0x80) return 3;
        }
        return 0;
    };
    size_t b = 0;
    while (b < s.size()) {
        const size_t n = lead(b);
        if (!n) break;
        b += n;
    }
    size_t e = s.size();
    // A string of white space alone has already moved b to the end, so this loop does not run and
    // the result is empty.
    while (e > b) {
        // Find the start of the last character and test it.
        size_t k = e - 1;
        while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
        const size_t n = lead(k);
        // The white space must end exactly at e. With a space followed by a stray continuation
        // byte, k steps back to the space and n is 1, but k + 1 is not e, so the trimming stops
        // and the odd byte is kept.
        if (!n || k + n != e) break;
        e = k;
    }
    return s.substr(b, e - b);
}

using utils::text::ascii_lower;

std::string extension_of(const std::string& path) { return lowered_extension(path); }

// The generic item keys of TagLib's property names.
const std::map<std::string, std::string>& property_keys() {
    // Several names may lead to one generic key, as TRACKTOTAL and TOTALTRACKS both give
    // TrackTotal. The names are in upper case because TagLib's property maps hold them so. The
    // generic keys are looked up by their exact text further down (TrackNumber, Lyrics,
    // RecordingDate and others), so a key renamed here must be renamed there too.
    static const std::map<std::string, std::string> m = {
        {"TITLE", "TrackTitle"},
        {"ARTIST", "TrackArtist"},
        {"ARTISTS", "TrackArtists"},
        {"ALBUM", "AlbumTitle"},
        {"ALBUMARTIST", "AlbumArtist"},
        {"SUBTITLE", "TrackSubtitle"},
        {"DISCSUBTITLE", "SetSubtitle"},
        {"GROUPING", "ContentGroup"},
        {"CONTENTGROUP", "ContentGroup"},
        {"WORK", "Work"},
        {"MOVEMENTNAME", "Movement"},
        {"MOVEMENTNUMBER", "MovementNumber"},
        {"MOVEMENTCOUNT", "MovementTotal"},
        {"MOVEMENTTOTAL", "MovementTotal"},
        {"COMPOSER", "Composer"},
        {"CONDUCTOR", "Conductor"},
        {"LYRICIST", "Lyricist"},
        {"WRITER", "Writer"},
        {"REMIXER", "Remixer"},
        {"MIXARTIST", "Remixer"},
        {"PRODUCER", "Producer"},
        {"ARRANGER", "Arranger"},
        {"ENGINEER", "Engineer"},
        {"PERFORMER", "Performer"},
        {"LABEL", "Label"},
        {"PUBLISHER", "Publisher"},
        {"ISRC", "Isrc"},
        {"CATALOGNUMBER", "CatalogNumber"},
        {"BARCODE", "Barcode"},
        {"COPYRIGHT", "CopyrightMessage"},
        {"COMMENT", "Comment"},
        {"DESCRIPTION", "Description"},
        {"LYRICS", "Lyrics"},
        {"LANGUAGE", "Language"},
        {"SCRIPT", "Script"},
        {"DATE", "RecordingDate"},
        {"YEAR", "Year"},
        {"RELEASEDATE", "ReleaseDate"},
        {"ORIGINALDATE", "OriginalReleaseDate"},
        {"BPM", "Bpm"},
        {"INITIALKEY", "InitialKey"},
        {"MOOD", "Mood"},
        {"MEDIA", "OriginalMediaType"},
        {"ENCODEDBY", "EncodedBy"},
        {"ENCODING", "EncoderSoftware"},
        {"ENCODER", "EncoderSoftware"},
        {"ENCODERSETTINGS", "EncoderSettings"},
        {"ENCODINGTIME", "EncodingTime"},
        {"TAGGINGDATE", "TaggingTime"},
        {"LENGTH", "Length"},
        {"ORIGINALFILENAME", "OriginalFileName"},
        {"FILETYPE", "FileType"},
        {"OWNER", "FileOwner"},
        {"LICENSE", "License"},
        {"GENRE", "Genre"},
        {"TRACKNUMBER", "TrackNumber"},
        {"TRACKTOTAL", "TrackTotal"},
        {"TOTALTRACKS", "TrackTotal"},
        {"DISCNUMBER", "DiscNumber"},
        {"DISCTOTAL", "DiscTotal"},
        {"TOTALDISCS", "DiscTotal"},
        {"COMPILATION", "FlagCompilation"},
        {"PODCAST", "FlagPodcast"},
        {"ALBUMSORT", "AlbumTitleSortOrder"},
        {"ALBUMARTISTSORT", "AlbumArtistSortOrder"},
        {"TITLESORT", "TrackTitleSortOrder"},
        {"ARTISTSORT", "TrackArtistSortOrder"},
        {"COMPOSERSORT", "ComposerSortOrder"},
        {"ORIGINALALBUM", "OriginalAlbumTitle"},
        {"ORIGINALARTIST", "OriginalArtist"},
        {"ORIGINALLYRICIST", "OriginalLyricist"},
        {"DJMIXER", "MixDj"},
        {"MIXER", "MixEngineer"},
        {"RADIOSTATION", "InternetRadioStationName"},
        {"RADIOSTATIONOWNER", "InternetRadioStationOwner"},
        {"REPLAYGAIN_TRACK_GAIN", "ReplayGainTrackGain"},
        {"REPLAYGAIN_TRACK_PEAK", "ReplayGainTrackPeak"},
        {"REPLAYGAIN_ALBUM_GAIN", "ReplayGainAlbumGain"},
        {"REPLAYGAIN_ALBUM_PEAK", "ReplayGainAlbumPeak"},
        {"MUSICBRAINZ_TRACKID", "MusicBrainzRecordingId"},
        {"MUSICBRAINZ_RELEASETRACKID", "MusicBrainzTrackId"},
        {"MUSICBRAINZ_ALBUMID", "MusicBrainzReleaseId"},
        {"MUSICBRAINZ_RELEASEGROUPID", "MusicBrainzReleaseGroupId"},
        {"MUSICBRAINZ_ARTISTID", "MusicBrainzArtistId"},
        {"MUSICBRAINZ_ALBUMARTISTID", "MusicBrainzReleaseArtistId"},
        {"MUSICBRAINZ_WORKID", "MusicBrainzWorkId"},
        {"PODCASTDESC", "PodcastDescription"},
        {"PODCASTCATEGORY", "PodcastSeriesCategory"},
        {"PODCASTURL", "PodcastUrl"},
        {"PODCASTID", "PodcastGlobalUniqueId"},
        {"PODCASTKEYWORDS", "PodcastKeywords"},
        {"FILEWEBPAGE", "AudioFileUrl"},
        {"AUDIOSOURCEWEBPAGE", "AudioSourceUrl"},
        {"COMMERCIALINFO", "CommercialInformationUrl"},
        {"COPYRIGHTURL", "CopyrightUrl"},
        {"ARTISTWEBPAGE", "TrackArtistUrl"},
        {"RADIOSTATIONWEBPAGE", "RadioStationUrl"},
        {"PAYMENTWEBPAGE", "PaymentUrl"},
        {"PUBLISHERWEBPAGE", "PublisherUrl"},
    };
    return m;
}

// Unknown("NAME") with the name's quotes, backslashes and control characters escaped.
std::string unknown_key(const std::string& name) { return "Unknown(" + utils::debug_quoted(name) + ")"; }

// Reads a whole decimal number and gives nothing for empty, signed negative, mixed or too large
// text. " +7 " gives 7, while "7a" and "-7" give none.
std::optional<uint32_t> parse_u32(const std::string& text) {
    std::string t = trim(text);
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    // The limit of ten digits comes before the conversion, so std::stoull cannot overflow and
    // throw. It counts leading zeros too: eleven digits are refused whatever their value.
    if (t.empty() || t.size() > 10 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const uint64_t v = std::stoull(t);
    // Ten digits can still pass the 32-bit range: 4294967295 is accepted and 4294967296 is not.
    if (v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(v);
}

// "3/12" → (3, 12); "3" → (3, none).
std::pair<std::optional<uint32_t>, std::optional<uint32_t>> split_pair(const std::string& v) {
    // Each half is parsed by itself, so a bad one does not spoil the other: "x/12" gives (none,
    // 12) and "3/" gives (3, none).
    const auto slash = v.find('/');
    if (slash == std::string::npos) return {parse_u32(v), std::nullopt};
    return {parse_u32(v.substr(0, slash)), parse_u32(v.substr(slash + 1))};
}

// A tag's property map as generic items. Comment and lyrics descriptions come from the key
// ("COMMENT:NOTE"); the ID3v2 reader gives them exactly through its frames instead.
void items_from_properties(const TagLib::PropertyMap& props, Tag& out, bool skip_described) {
    const auto& keys = property_keys();
    for (const auto& [k, values] : props) {
        std::string name = utf8(k);
        std::string description;
        if (const auto colon = name.find(':'); colon != std::string::npos) {
            const std::string head = name.substr(0, colon);
            if (head == "COMMENT" || head == "LYRICS") {
                // With skip_described set, described and plain comments and lyrics are both left
                // out here, because read_id3v2 adds them from the frames; taking them in both
                // places would list them twice.
                if (skip_described) continue;
                description = name.substr(colon + 1);
                name = head;
            }
        }
        if (skip_described && (name == "COMMENT" || name == "LYRICS")) continue;
        auto it = keys.find(name);
        // A name outside the table is kept under a key that shows the name itself, so unusual
        // fields still reach the metadata map.
        const std::string key = it != keys.end() ? it->second : unknown_key(name);
        for (const auto& v : values) {
            const std::string value = utf8(v);
            if (key == "TrackNumber" || key == "DiscNumber") {
                auto [n, total] = split_pair(value);
                // A number with a slash becomes two items: TRACKNUMBER "3/12" gives TrackNumber
                // "3" and TrackTotal "12". An empty side adds no item, so "/12" gives the total
                // alone. The halves stay text here; typed_from_items parses them later.
                if (value.find('/') != std::string::npos) {
                    const std::string left = trim(value.substr(0, value.find('/')));
                    const std::string right = trim(value.substr(value.find('/') + 1));
                    if (!left.empty()) out.items.push_back({key, left, ""});
                    if (!right.empty())
                        out.items.push_back({key == "TrackNumber" ? "TrackTotal" : "DiscTotal", right, ""});
                    (void)n, (void)total;
                    continue;
                }
            }
            out.items.push_back({key, value, description});
        }
    }
}

// Fills the typed number fields from the items, so it must run after the items are complete. The
// first item that parses wins: a failed parse leaves the field empty and the next item with that
// key gets its turn. The readers pass their TagLib tag as the fallback source.
void typed_from_items(Tag& t, const TagLib::Tag* tag) {
    for (const auto& i : t.items) {
        if (i.key == "TrackNumber" && !t.track)
            t.track = parse_u32(i.value);
        else if (i.key == "TrackTotal" && !t.track_total)
            t.track_total = parse_u32(i.value);
        else if (i.key == "DiscNumber" && !t.disc)
            t.disc = parse_u32(i.value);
        else if (i.key == "DiscTotal" && !t.disc_total)
            t.disc_total = parse_u32(i.value);
    }
    if (tag) {
        // TagLib gives 0 for a missing track or year, so 0 is taken as no value and not stored.
        if (!t.track && tag->track() > 0) t.track = tag->track();
        if (tag->year() > 0) t.year = tag->year();
        const std::string c = utf8(tag->comment());
        if (!c.empty()) t.comment = c;
    }
}

// Maps a declared picture type to its usual MIME name and marks it as known, so "JPG" and "
// image/jpg " both become image/jpeg. Another text is kept as it was written, with declared_known
// untouched. extract_embedded_audio_cover uses that mark when no picture is typed as a front or
// back cover.
void declare_mime(Picture& p, const std::string& mime) {
    const std::string m = ascii_lower(trim(mime));
    if (m.empty()) return;  // undeclared: the bytes decide
    static const std::map<std::string, std::string> known = {
        {"image/png", "image/png"},   {"png", "image/png"},       {"image/jpeg", "image/jpeg"},
        {"image/jpg", "image/jpeg"},  {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
        {"image/tiff", "image/tiff"}, {"image/bmp", "image/bmp"}, {"image/gif", "image/gif"},
    };
    if (auto it = known.find(m); it != known.end()) {
        p.mime = it->second;
        p.declared_known = true;
    } else {
        p.mime = mime;
    }
}

// bytes and bv copy binary data between TagLib and std::string with an explicit length, so zero
// bytes inside a picture survive.
std::string bytes(const ByteVector& v) { return std::string(v.data(), v.size()); }
ByteVector bv(const std::string& s) { return ByteVector(s.data(), static_cast<unsigned>(s.size())); }

// Takes the plain fields from the property map but comments, lyrics and pictures from their
// frames, where the description is a field of its own and needs no parsing out of a key.
Tag read_id3v2(const TagLib::ID3v2::Tag* t) {
    Tag out;
    out.type = TagType::ID3v2;
    items_from_properties(t->properties(), out, true);
    for (auto* f : t->frameList("COMM")) {
        // TagLib may hold a frame under this id in a class other than the expected one, so the
        // cast is checked and such a frame is passed over.
        auto* c = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(f);
        if (!c) continue;
        const std::string d = utf8(c->description());
        if (d.rfind("iTun", 0) == 0) continue;  // iTunes' private numbers
        out.items.push_back({"Comment", utf8(c->text()), d});
    }
    for (auto* f : t->frameList("USLT")) {
        auto* l = dynamic_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame*>(f);
        if (l) out.items.push_back({"Lyrics", utf8(l->text()), utf8(l->description())});
    }
    for (auto* f : t->frameList("APIC")) {
        auto* a = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(f);
        if (!a) continue;
        Picture p;
        p.type = static_cast<int>(a->type());
        declare_mime(p, utf8(a->mimeType()));
        p.data = bytes(a->picture());
        out.pictures.push_back(std::move(p));
    }
    // Comes last because it reads the items gathered above.
    typed_from_items(out, t);
    return out;
}

// Shared by the picture blocks of a FLAC file and the pictures inside a Xiph comment, since TagLib
// uses one class for both.
Picture from_flac_picture(const TagLib::FLAC::Picture* fp) {
    Picture p;
    p.type = static_cast<int>(fp->type());
    declare_mime(p, utf8(fp->mimeType()));
    p.data = bytes(fp->data());
    return p;
}

Tag read_xiph(const TagLib::Ogg::XiphComment* x) {
    Tag out;
    out.type = TagType::VorbisComments;
    items_from_properties(x->properties(), out, false);
    // The cast is needed only because TagLib's pictureList is not a const method; the list is read
    // and not changed.
    for (const auto* fp : const_cast<TagLib::Ogg::XiphComment*>(x)->pictureList())
        out.pictures.push_back(from_flac_picture(fp));
    typed_from_items(out, x);
    return out;
}

Tag read_ape(const TagLib::APE::Tag* t) {
    Tag out;
    out.type = TagType::APE;
    items_from_properties(t->properties(), out, false);
    for (const auto& [k, item] : t->itemListMap()) {
        const std::string key = utf8(k);
        // APE has no picture type of its own for covers: they are binary items whose key starts
        // with "Cover Art". The comparison ignores case.
        if (item.type() != TagLib::APE::Item::Binary || ascii_lower(key).rfind("cover art", 0) != 0) continue;
        const std::string data = bytes(item.binaryData());
        // The item's data is a file name, a zero byte and then the image, the layout add_cover
        // writes. "cover.jpg", zero, image gives the image alone; without a zero byte the whole
        // data is taken as the image. No MIME type is declared, so sniff_mime decides later.
        const auto nul = data.find('\0');
        Picture p;
        const std::string lk = ascii_lower(key);
        // The key's ending gives the picture type in the numbering of ID3v2 and FLAC, where 3 is
        // the front and 4 the back cover. Other covers get 0 and are chosen only when no front or
        // back cover is there.
        p.type = lk == "cover art (front)" ? 3 : lk == "cover art (back)" ? 4 : 0;
        p.data = nul == std::string::npos ? data : data.substr(nul + 1);
        out.pictures.push_back(std::move(p));
    }
    typed_from_items(out, t);
    return out;
}

// For the tag kinds without pictures or described comments, ID3v1 and RIFF INFO; the property map
// and the basic fields are enough for them.
Tag read_plain(TagType type, const TagLib::Tag* t) {
    Tag out;
    out.type = type;
    items_from_properties(t->properties(), out, false);
    typed_from_items(out, t);
    return out;
}

Tag read_mp4(const TagLib::MP4::Tag* t) {
    Tag out;
    out.type = TagType::MP4;
    items_from_properties(t->properties(), out, false);
    if (t->contains("covr")) {
        for (const auto& c : t->item("covr").toCoverArtList()) {
            Picture p;
            p.type = 3;  // the item holds the album art; it has no picture types
            // The format comes from the item's own type code. A code outside these four leaves the
            // picture undeclared, and its bytes decide the MIME type later.
            switch (c.format()) {
                case TagLib::MP4::CoverArt::JPEG:
                    declare_mime(p, "image/jpeg");
                    break;
                case TagLib::MP4::CoverArt::PNG:
                    declare_mime(p, "image/png");
                    break;
                case TagLib::MP4::CoverArt::BMP:
                    declare_mime(p, "image/bmp");
                    break;
                case TagLib::MP4::CoverArt::GIF:
                    declare_mime(p, "image/gif");
                    break;
                default:
                    break;
            }
            p.data = bytes(c.data());
            out.pictures.push_back(std::move(p));
        }
    }
    typed_from_items(out, t);
    return out;
}

// The Ogg codec of the first beginning-of-stream page.
std::optional<FileType> ogg_codec(const std::string& path, bool* audio_only = nullptr) {
    std::ifstream in(path, std::ios::binary);
    std::string buf(64 * 1024, '\0');
    // A file shorter than the buffer ends the read early; gcount then gives the true length and
    // the buffer is cut to it. A file that cannot be opened leaves the buffer empty, so the result
    // is no codec and not audio only.
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    buf.resize(static_cast<size_t>(in.gcount()));
    std::optional<FileType> first;
    bool only_audio = true;
    bool any = false;
    size_t pos = 0;
    // An Ogg page starts with a header of 27 bytes, whose last byte counts the entries of the
    // segment table after it. The size check comes first so that the fixed header can be read
    // without leaving the buffer.
    while (pos + 27 <= buf.size() && buf.compare(pos, 4, "OggS") == 0) {
        const auto flags = static_cast<unsigned char>(buf[pos + 5]);
        const auto segs = static_cast<unsigned char>(buf[pos + 26]);
        if (pos + 27 + segs > buf.size()) break;
        size_t body = 0;
        // The body length is the sum of the segment table. With one entry of 30 on a page at 0,
        // the body starts at 28 and the next page at 58.
        for (size_t i = 0; i < segs; ++i) body += static_cast<unsigned char>(buf[pos + 27 + i]);
        const size_t start = pos + 27 + segs;
        if (!(flags & 0x02)) break;  // the beginning-of-stream pages all come first
        any = true;
        // The codec's signature opens the first packet, so the first few bytes of the body are
        // enough. substr shortens the piece when the buffer ends earlier, and a shortened
        // signature then matches nothing.
        const std::string head = buf.substr(start, std::min<size_t>(body, 16));
        std::optional<FileType> t;
        if (head.compare(0, 7, "\x01vorbis") == 0)
            t = FileType::Vorbis;
        else if (head.compare(0, 8, "OpusHead") == 0)
            t = FileType::Opus;
        else if (head.compare(0, 5,
                              "\x7f"
                              "FLAC") == 0)
            t = FileType::FLAC;
        else if (head.compare(0, 8, "Speex   ") == 0)
            t = FileType::Speex;
        // A stream with another signature, such as video, clears the audio-only answer but does
        // not end the walk. The codec returned is thus the first one recognised, even when an
        // unknown stream comes before it.
        if (!t) only_audio = false;
        if (!first && t) first = t;
        pos = start + body;
    }
    // At least one beginning page must have been seen, so a file that is not Ogg is not reported
    // as audio only.
    if (audio_only) *audio_only = any && only_audio;
    return first;
}

// The stream properties of a raw ADTS stream: the frame headers from the first sync word after
// the leading ID3v2 tag to the end (or the first damaged header).
Properties adts_properties(const std::string& path, uint64_t file_size) {
    Properties p;
    std::ifstream in(path, std::ios::binary);
    std::string head(10, '\0');
    in.read(head.data(), 10);
    uint64_t pos = 0;
    if (in.gcount() == 10 && head.compare(0, 3, "ID3") == 0) {
        // The tag size is stored with seven bits in each of four bytes. The size bytes 0, 0, 2, 1
        // give 2 * 128 + 1 = 257, and the audio is looked for from 10 + 257 = 267. The flag 0x10
        // announces a footer of ten more bytes, which the stored size leaves out.
        const uint64_t n = (uint64_t(head[6] & 0x7f) << 21) | (uint64_t(head[7] & 0x7f) << 14) |
                           (uint64_t(head[8] & 0x7f) << 7) | uint64_t(head[9] & 0x7f);
        pos = 10 + n + ((head[5] & 0x10) ? 10 : 0);
    }
    // Indexed by the four-bit rate field of the frame header. The table has 13 entries, which is
    // why an index of 13 or more ends the walk below.
    static const uint32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};
    uint64_t frames = 0, audio_bytes = 0;
    uint32_t rate = 0, channels = 0;
    unsigned char h[7];
    // Find the first sync word within the first 64 KiB after the tag.
    for (uint64_t scan = 0; scan < 65536; ++scan) {
        // A read past the end leaves the stream in a failed state in which seeking does nothing,
        // so the state is cleared before each seek.
        in.clear();
        in.seekg(static_cast<std::streamoff>(pos + scan));
        if (!in.read(reinterpret_cast<char*>(h), 2)) return p;
        // The mask checks the sync bits and the two layer bits, which are zero in ADTS, and
        // ignores the version and checksum bits. 0xF1 and 0xF9 pass; 0xFB, a usual second byte of
        // an MP3 frame, gives 0xF2 and does not.
        if (h[0] == 0xFF && (h[1] & 0xF6) == 0xF0) {
            pos += scan;
            break;
        }
        // The last round without a match must return here. Falling out of the loop would start the
        // frame walk at a position where no sync word was found.
        if (scan == 65535) return p;
    }
    // Walks from header to header by the stored frame length and reads only seven bytes of each
    // frame, so the cost grows with the number of frames and not with the size of the audio.
    while (pos + 7 <= file_size) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(pos));
        if (!in.read(reinterpret_cast<char*>(h), 7)) break;
        if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) break;
        const unsigned sr = (h[2] >> 2) & 0x0F;
        if (sr >= 13) break;
        const uint32_t ch = ((h[2] & 0x01) << 2) | (h[3] >> 6);
        // The length is 13 bits spread over three bytes and includes the header. With 0 in the low
        // bits of h[3], 46 in h[4] and 0x60 in h[5] it is 46 * 8 + 3 = 371 bytes.
        const uint32_t len = ((h[3] & 0x03u) << 11) | (uint32_t(h[4]) << 3) | (h[5] >> 5);
        // A frame cannot be shorter than its own header. A length of 0 would also keep pos in
        // place and make the loop endless.
        if (len < 7) break;
        // The field stores the number of raw data blocks less one, so 0 means one block. The
        // duration counts blocks, each with 1024 samples, and not headers.
        const uint32_t blocks = (h[6] & 0x03u) + 1;
        // Rate and channels come from the first frame and hold for the whole stream; later frames
        // add only to the counts.
        if (!frames) {
            rate = rates[sr];
            channels = ch;
        }
        frames += blocks;
        audio_bytes += len;
        pos += len;
    }
    // Without one whole header the properties stay at their defaults, with no error: the tags of
    // such a file can still be read.
    if (!frames || !rate) return p;
    p.sample_rate = rate;
    // A channel field of 0 means that the layout is described elsewhere in the stream, so the
    // count is left unset.
    if (channels) p.channels = channels;
    // 100 blocks at 44100 Hz give 100 * 1024 * 1000 / 44100 = 2321 ms, rounded down.
    p.duration_ms = frames * 1024 * 1000 / rate;
    // A duration that rounds down to 0 would divide by zero, so the bit rates are then left unset.
    // Bits divided by milliseconds are already kilobits per second.
    if (p.duration_ms) {
        p.audio_bitrate_kbps = static_cast<uint32_t>(audio_bytes * 8 / p.duration_ms);
        p.overall_bitrate_kbps = static_cast<uint32_t>(file_size * 8 / p.duration_ms);
    }
    return p;
}

// An opened TagLib file of the extension's type, over a stream it does not own.
struct Opened {
    // The TagLib file works on a stream that belongs to the caller, so the stream must be declared
    // before this object and outlive it. The callers do this by creating the stream first.
    FileType type = FileType::MPEG;
    std::unique_ptr<TagLib::File> file;
};

// The extension decides and the content is not looked at, except for .ogg and .oga, which may hold
// several codecs. When none is recognised there, Vorbis is assumed and TagLib's own check in
// open_file has the last word.
std::optional<FileType> type_for(const std::string& path) {
    const std::string ext = extension_of(path);
    if (ext == "mp3" || ext == "mp2" || ext == "mpga") return FileType::MPEG;
    if (ext == "aac") return FileType::AAC;
    if (ext == "m4a" || ext == "m4b" || ext == "mp4" || ext == "m4r" || ext == "m4p") return FileType::MP4;
    if (ext == "flac") return FileType::FLAC;
    if (ext == "ogg" || ext == "oga") return ogg_codec(path).value_or(FileType::Vorbis);
    if (ext == "opus") return FileType::Opus;
    if (ext == "spx") return FileType::Speex;
    if (ext == "wav" || ext == "wave") return FileType::WAV;
    if (ext == "aif" || ext == "aiff" || ext == "aifc") return FileType::AIFF;
    if (ext == "wv") return FileType::WavPack;
    if (ext == "mpc" || ext == "mp+" || ext == "mpp") return FileType::MPC;
    if (ext == "ape") return FileType::APE;
    return std::nullopt;
}

// Builds the TagLib class that fits the type over the caller's stream. Other functions cast the
// file back by the same type with static_cast, so a change to a case here must be matched in
// read_tagged, primary_tag, save and existing_editor_tag.
Opened open_file(const std::string& path, TagLib::IOStream* stream) {
    auto type = type_for(path);
    if (!type) throw Error("Failed to read audio metadata: the file type is not recognised from its extension");
    const std::string ext = extension_of(path);
    Opened o;
    o.type = *type;
    switch (*type) {
        case FileType::MPEG:
        case FileType::AAC:
            // Raw AAC uses the MPEG class for its tags alone. The last argument turns off reading
            // the audio properties for it, because adts_properties works them out from the AAC
            // frame headers.
            o.file = std::make_unique<TagLib::MPEG::File>(stream, TagLib::ID3v2::FrameFactory::instance(),
                                                          *type == FileType::MPEG);
            break;
        case FileType::MP4:
            o.file = std::make_unique<TagLib::MP4::File>(stream);
            break;
        case FileType::FLAC:
            // FLAC inside Ogg has a class of its own in TagLib, and it is reached through these
            // two extensions. Code that handles the FLAC type must therefore expect either class
            // and test with dynamic_cast.
            if (ext == "ogg" || ext == "oga")
                o.file = std::make_unique<TagLib::Ogg::FLAC::File>(stream);
            else
                o.file = std::make_unique<TagLib::FLAC::File>(stream, TagLib::ID3v2::FrameFactory::instance());
            break;
        case FileType::Vorbis:
            o.file = std::make_unique<TagLib::Ogg::Vorbis::File>(stream);
            break;
        case FileType::Opus:
            o.file = std::make_unique<TagLib::Ogg::Opus::File>(stream);
            break;
        case FileType::Speex:
            o.file = std::make_unique<TagLib::Ogg::Speex::File>(stream);
            break;
        case FileType::WAV:
            o.file = std::make_unique<TagLib::RIFF::WAV::File>(stream);
            break;
        case FileType::AIFF:
            o.file = std::make_unique<TagLib::RIFF::AIFF::File>(stream);
            break;
        case FileType::WavPack:
            o.file = std::make_unique<TagLib::WavPack::File>(stream);
            break;
        case FileType::MPC:
            o.file = std::make_unique<TagLib::MPC::File>(stream);
            break;
        case FileType::APE:
            o.file = std::make_unique<TagLib::APE::File>(stream);
            break;
    }
    // TagLib reports a parse failure through isValid and not by an exception, so it must be asked
    // before anything uses the file.
    if (!o.file || !o.file->isValid())
        throw Error::format("Failed to read audio metadata: the content could not be read as {} audio",
                            ext.empty() ? std::string("this") : ext);
    return o;
}

const char* kOpenPrefix = "Failed to open audio file: {}";

// Opens the path for reading, or the open failure's text.
void check_readable(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a named pipe with no writer; the check for a
    // regular file then refuses it. Testing the open descriptor means that the type belongs to the
    // file that was really opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw Error::format(fmt::runtime(kOpenPrefix), os_error(errno));
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) throw Error::format(fmt::runtime(kOpenPrefix), "not a regular file");
}

// TagLib uses 0 for an unknown property, so zero and negative values become no value instead of a
// false number.
std::optional<uint32_t> positive(int v) {
    return v > 0 ? std::optional<uint32_t>(static_cast<uint32_t>(v)) : std::nullopt;
}

// The tags are added in a fixed order for each type, and this order counts: build_metadata_map
// joins values in it and falls back to the first tag when the primary kind is absent.
TaggedFile read_tagged(const Opened& o, const std::string& path, uint64_t file_size) {
    TaggedFile out;
    out.type = o.type;
    TagLib::File* f = o.file.get();
    if (o.type == FileType::AAC) {
        out.properties = adts_properties(path, file_size);
    } else if (auto* ap = f->audioProperties()) {
        // A negative length would turn into a huge number in the unsigned field, so it is raised
        // to 0 first.
        out.properties.duration_ms = static_cast<uint64_t>(std::max(0, ap->lengthInMilliseconds()));
        out.properties.audio_bitrate_kbps = positive(ap->bitrate());
        out.properties.sample_rate = positive(ap->sampleRate());
        out.properties.channels = positive(ap->channels());
        // TagLib's common properties class has no sample depth, so the formats that know it are
        // tried one by one. For the others, such as MPEG and Vorbis, depth stays 0 and positive
        // turns it into no value.
        int depth = 0;
        if (auto* p = dynamic_cast<TagLib::FLAC::Properties*>(ap))
            depth = p->bitsPerSample();
        else if (auto* p2 = dynamic_cast<TagLib::RIFF::WAV::Properties*>(ap))
            depth = p2->bitsPerSample();
        else if (auto* p3 = dynamic_cast<TagLib::RIFF::AIFF::Properties*>(ap))
            depth = p3->bitsPerSample();
        else if (auto* p4 = dynamic_cast<TagLib::WavPack::Properties*>(ap))
            depth = p4->bitsPerSample();
        else if (auto* p5 = dynamic_cast<TagLib::APE::Properties*>(ap))
            depth = p5->bitsPerSample();
        else if (auto* p6 = dynamic_cast<TagLib::MP4::Properties*>(ap))
            depth = p6->bitsPerSample();
        out.properties.bit_depth = positive(depth);
        // The overall rate counts the whole file, tags and covers included: 5,000,000 bytes over
        // 200,000 ms are 40,000,000 / 200,000 = 200 kbps.
        if (out.properties.duration_ms > 0)
            out.properties.overall_bitrate_kbps = static_cast<uint32_t>(file_size * 8 / out.properties.duration_ms);
    }
    auto& tags = out.tags;
    // These three helpers leave out missing and empty tags, so a tag block with nothing in it
    // neither adds items nor becomes the fallback tag.
    auto id3v2 = [&](TagLib::ID3v2::Tag* t) {
        if (t && !t->isEmpty()) tags.push_back(read_id3v2(t));
    };
    auto ape = [&](TagLib::APE::Tag* t) {
        if (t && !t->isEmpty()) tags.push_back(read_ape(t));
    };
    auto id3v1 = [&](TagLib::ID3v1::Tag* t) {
        if (t && !t->isEmpty()) tags.push_back(read_plain(TagType::ID3v1, t));
    };
    switch (o.type) {
        case FileType::MPEG:
        case FileType::AAC: {
            auto* m = static_cast<TagLib::MPEG::File*>(f);
            if (m->hasID3v2Tag()) id3v2(m->ID3v2Tag());
            if (m->hasAPETag()) ape(m->APETag());
            if (m->hasID3v1Tag()) id3v1(m->ID3v1Tag());
            break;
        }
        case FileType::FLAC: {
            if (auto* fl = dynamic_cast<TagLib::FLAC::File*>(f)) {
                if (fl->hasID3v2Tag()) id3v2(fl->ID3v2Tag());
                // A FLAC file keeps its pictures in blocks beside the Xiph comment, so both are
                // joined into one tag. The type is set again after the read because a file with
                // pictures but no comment never goes through read_xiph.
                Tag x;
                if (fl->hasXiphComment()) x = read_xiph(fl->xiphComment());
                x.type = TagType::VorbisComments;
                for (const auto* fp : fl->pictureList()) x.pictures.push_back(from_flac_picture(fp));
                if (fl->hasXiphComment() || !x.pictures.empty()) tags.push_back(std::move(x));
                if (fl->hasID3v1Tag()) id3v1(fl->ID3v1Tag());
            } else if (auto* of = dynamic_cast<TagLib::Ogg::FLAC::File*>(f)) {
                if (of->hasXiphComment()) tags.push_back(read_xiph(of->tag()));
            }
            break;
        }
        case FileType::Vorbis:
        case FileType::Opus:
        case FileType::Speex: {
            auto* x = dynamic_cast<TagLib::Ogg::XiphComment*>(f->tag());
            // The picture list is asked separately, so that a comment which holds only a cover is
            // still taken.
            if (x && (!x->isEmpty() || !x->pictureList().isEmpty())) tags.push_back(read_xiph(x));
            break;
        }
        case FileType::MP4: {
            auto* m = static_cast<TagLib::MP4::File*>(f);
            // The tag exists in memory even when the file has none, hence the question to the file
            // before the tag is used.
            if (m->hasMP4Tag() && !m->tag()->isEmpty()) tags.push_back(read_mp4(m->tag()));
            break;
        }
        case FileType::WAV: {
            auto* w = static_cast<TagLib::RIFF::WAV::File*>(f);
            if (w->hasID3v2Tag()) id3v2(w->ID3v2Tag());
            if (w->hasInfoTag() && !w->InfoTag()->isEmpty())
                tags.push_back(read_plain(TagType::RiffInfo, w->InfoTag()));
            break;
        }
        case FileType::AIFF: {
            auto* a = static_cast<TagLib::RIFF::AIFF::File*>(f);
            if (a->hasID3v2Tag()) id3v2(a->tag());
            break;
        }
        case FileType::WavPack: {
            auto* w = static_cast<TagLib::WavPack::File*>(f);
            if (w->hasAPETag()) ape(w->APETag());
            if (w->hasID3v1Tag()) id3v1(w->ID3v1Tag());
            break;
        }
        case FileType::MPC: {
            auto* m = static_cast<TagLib::MPC::File*>(f);
            if (m->hasAPETag()) ape(m->APETag());
            if (m->hasID3v1Tag()) id3v1(m->ID3v1Tag());
            break;
        }
        case FileType::APE: {
            auto* a = static_cast<TagLib::APE::File*>(f);
            if (a->hasAPETag()) ape(a->APETag());
            if (a->hasID3v1Tag()) id3v1(a->ID3v1Tag());
            break;
        }
    }
    return out;
}

// Gives 0 when the file cannot be examined. The size serves only the bit rates and the end of the
// ADTS walk, so a failure here costs those values and does not stop the read.
uint64_t size_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Cuts a value to at most `limit` characters once its bytes exceed `limit`.
std::string bounded(std::string v, size_t limit) {
    if (v.size() <= limit) return v;
    // Counts UTF-8 characters by their first byte, so that a cut never falls inside one. With a
    // limit of 8192, text of 3000 three-byte characters has 9000 bytes and gets this far, but it
    // is returned whole because it has only 3000 characters.
    size_t chars = 0, i = 0;
    while (i < v.size()) {
        if (chars == limit) return v.substr(0, i);
        const auto c = static_cast<unsigned char>(v[i]);
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++chars;
    }
    return v;
}

// Recognises JPEG, PNG, GIF and WebP by their first bytes, for pictures whose tag declares no
// type. Each length check comes before its comparison, and what is not recognised gets the general
// binary type.
std::string sniff_mime(const std::string& d) {
    if (d.size() < 3) return "application/octet-stream";
    if (static_cast<unsigned char>(d[0]) == 0xFF && static_cast<unsigned char>(d[1]) == 0xD8 &&
        static_cast<unsigned char>(d[2]) == 0xFF)
        return "image/jpeg";
    if (d.size() >= 8 && d.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return "image/png";
    if (d.size() >= 6 && (d.compare(0, 6, "GIF89a") == 0 || d.compare(0, 6, "GIF87a") == 0)) return "image/gif";
    if (d.size() >= 12 && d.compare(0, 4, "RIFF") == 0 && d.compare(8, 4, "WEBP") == 0) return "image/webp";
    return "application/octet-stream";
}

constexpr const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(const std::string& in) {
    std::string out;
    // Four output characters for each started group of three bytes: 4 input bytes give (4 + 2) / 3
    // * 4 = 8.
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // The casts to uint8_t come first because char may be signed, and a byte above 0x7F would
        // otherwise spread its sign over the upper bits.
        const uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) | uint8_t(in[i + 2]);
        out += kB64[v >> 18], out += kB64[(v >> 12) & 63], out += kB64[(v >> 6) & 63], out += kB64[v & 63];
    }
    // One byte left over gives two characters and two padding signs: 0x4D becomes 0x4D0000, whose
    // first two groups are 19 and 16, so the text is "TQ==".
    if (i + 1 == in.size()) {
        const uint32_t v = uint32_t(uint8_t(in[i])) << 16;
        out += kB64[v >> 18], out += kB64[(v >> 12) & 63], out += "==";
    } else if (i + 2 == in.size()) {
        const uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8);
        out += kB64[v >> 18], out += kB64[(v >> 12) & 63], out += kB64[(v >> 6) & 63], out += '=';
    }
    return out;
}

// Standard alphabet, canonical padding; the error text otherwise.
std::optional<std::string> base64_decode(const std::string& in, std::string& out) {
    // Padding is required, so the length must be a multiple of four. Empty input passes and gives
    // empty output, which the caller has to judge. The return value is the error text, and no
    // value means success. After an error, out may hold the part decoded so far.
    if (in.size() % 4 != 0) return fmt::format("Invalid input length {}", in.size());
    out.clear();
    out.reserve(in.size() / 4 * 3);
    for (size_t i = 0; i < in.size(); i += 4) {
        uint32_t v = 0;
        int pad = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = in[i + k];
            int d;
            // A padding sign is valid only in the last two places of the last group. Once one is
            // seen, an ordinary symbol after it is an error, so "TQ=A" fails at offset 3.
            if (c == '=' && i + 4 == in.size() && k >= 2) {
                ++pad;
                d = 0;
            } else if (pad) {
                return fmt::format("Invalid padding at offset {}", i + k);
            } else {
                const char* p = std::strchr(kB64, c);
                // strchr also finds the zero byte that ends the alphabet, so a zero in the input
                // has to be refused by its own test.
                if (!p || c == '\0')
                    return fmt::format("Invalid symbol {}, offset {}", static_cast<int>(static_cast<unsigned char>(c)),
                                       i + k);
                d = static_cast<int>(p - kB64);
            }
            v = (v << 6) | static_cast<uint32_t>(d);
        }
        // Bits that the padding drops must be zero, so that each byte string has just one accepted
        // text. "TQ==" gives 0x4D0000 and passes; "TR==" gives 0x4D1000 and is refused with offset
        // 1.
        if (pad == 1 && (v & 0xFF)) return fmt::format("Invalid last symbol, offset {}", i + 2);
        if (pad == 2 && (v & 0xFFFF)) return fmt::format("Invalid last symbol, offset {}", i + 1);
        out += static_cast<char>(v >> 16);
        if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(v & 0xFF);
    }
    return std::nullopt;
}

}  // namespace

// Tells which tag kind leads for a file type. build_metadata_map uses it to pick the tag for the
// typed fields, and combined_numbers to choose how track numbers are written; primary_tag makes
// the same choice on the TagLib side, so the two must agree.
TagType primary_tag_type(FileType t) {
    switch (t) {
        case FileType::AAC:
        case FileType::AIFF:
        case FileType::MPEG:
        case FileType::WAV:
            return TagType::ID3v2;
        case FileType::APE:
        case FileType::MPC:
        case FileType::WavPack:
            return TagType::APE;
        case FileType::FLAC:
        case FileType::Opus:
        case FileType::Vorbis:
        case FileType::Speex:
            return TagType::VorbisComments;
        case FileType::MP4:
            return TagType::MP4;
    }
    return TagType::ID3v2;
}

// Takes four leading digits after trimming and ignores what follows: "2019-05-03" gives "2019",
// while "May 2019" gives nothing.
std::optional<std::string> extract_year_token(const std::string& text) {
    const std::string t = trim(text);
    if (t.size() < 4) return std::nullopt;
    for (size_t i = 0; i < 4; ++i)
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
    return t.substr(0, 4);
}

// True only when the file starts with Ogg beginning pages and each one examined holds a known
// audio codec. A file that cannot be read gives false.
bool ogg_is_audio_only(const std::string& path) {
    bool only = false;
    (void)ogg_codec(path, &only);
    return only;
}

// The stream is opened read-only and lives until the end of this function; the result holds copies
// of the text and picture bytes, so it stays usable afterwards. Failures along the way come out as
// Error.
TaggedFile probe_tagged_file(const std::string& path) {
    check_readable(path);
    TagLib::FileStream stream(path.c_str(), true);
    // errno may be 0 here, since TagLib need not set it, so a general input/output error stands in
    // to keep the message meaningful.
    if (!stream.isOpen()) throw Error::format(fmt::runtime(kOpenPrefix), os_error(errno ? errno : EIO));
    auto opened = open_file(path, &stream);
    return read_tagged(opened, path, size_of(path));
}

// Fills the map in steps whose order matters: stream properties, then the items, then the short
// names, the derived year, and last the typed fields of one tag. The later steps only fill gaps
// and do not replace a value taken from the items.
MetadataMap build_metadata_map(const TaggedFile& file) {
    MetadataMap m;
    const auto& p = file.properties;
    // Whole seconds, rounded down: 215999 ms gives 215. Duration, Bitrate, SampleRate and Channels
    // are always present, with empty text for the last three when unknown, while the optional
    // properties are left out.
    m["Duration"] = std::to_string(p.duration_ms / 1000);
    // Bits per second, as every other extractor gives "Bitrate".
    m["Bitrate"] = p.audio_bitrate_kbps ? std::to_string(uint64_t(*p.audio_bitrate_kbps) * 1000) : "";
    if (p.overall_bitrate_kbps) m["OverallBitrate"] = std::to_string(uint64_t(*p.overall_bitrate_kbps) * 1000);
    m["SampleRate"] = p.sample_rate ? std::to_string(*p.sample_rate) : "";
    m["Channels"] = p.channels ? std::to_string(*p.channels) : "";
    if (p.bit_depth) m["BitsPerSample"] = std::to_string(*p.bit_depth);

    for (const auto& tag : file.tags) {
        for (const auto& item : tag.items) {
            if (item.key == "Popularimeter") continue;
            std::string v = trim(item.value);
            if (v.empty()) continue;
            // A description goes in front in brackets, so a comment "Live" described as "NOTE"
            // reads "[NOTE] Live" and stays apart from the plain comment.
            if (!item.description.empty()) v = fmt::format("[{}] {}", item.description, v);
            const size_t limit = item.key == "Lyrics" ? 65536 : 8192;
            auto it = m.find(item.key);
            // Values with the same key are joined in the order found: "Rock" and then "Pop" give
            // "Rock; Pop". The limit applies to the joined text and is checked again each time a
            // value is added.
            if (it != m.end() && !it->second.empty()) v = fmt::format("{}; {}", it->second, v);
            m[item.key] = bounded(std::move(v), limit);
        }
    }
    // Copies a value to a second name unless that name is already taken; the first name stays in
    // the map.
    auto alias = [&](const char* from, const char* to) {
        if (auto it = m.find(from); it != m.end() && !m.count(to)) m[to] = it->second;
    };
    alias("TrackTitle", "Title");
    alias("TrackArtist", "Artist");
    alias("AlbumTitle", "Album");

    auto year = m.find("Year");
    // Without a year of its own, the map takes it from the recording date and then from the
    // release date, so "2019-05-03" in RecordingDate gives "2019". The typed year of the chosen
    // tag comes later and fills in only if this finds nothing.
    if (year == m.end() || trim(year->second).empty()) {
        std::optional<std::string> token;
        if (auto r = m.find("RecordingDate"); r != m.end()) token = extract_year_token(r->second);
        if (!token)
            if (auto r = m.find("ReleaseDate"); r != m.end()) token = extract_year_token(r->second);
        if (token) m["Year"] = *token;
    }

    // The typed fields come from a single tag, the primary kind if the file has one and otherwise
    // the first, so a number and its total are not mixed from different tags.
    const Tag* chosen = nullptr;
    for (const auto& t : file.tags)
        if (t.type == primary_tag_type(file.type)) {
            chosen = &t;
            break;
        }
    if (!chosen && !file.tags.empty()) chosen = &file.tags.front();
    if (chosen) {
        auto add = [&](const char* key, const std::optional<uint32_t>& v) {
            if (v && !m.count(key)) m[key] = std::to_string(*v);
        };
        add("TrackNumber", chosen->track);
        add("TrackTotal", chosen->track_total);
        add("DiscNumber", chosen->disc);
        add("DiscTotal", chosen->disc_total);
        add("Year", chosen->year);
        if (chosen->comment && !trim(*chosen->comment).empty() && !m.count("Comment")) m["Comment"] = *chosen->comment;
    }
    // These two wait until now because TrackNumber and DiscNumber may have been added only just
    // above.
    alias("TrackNumber", "Track");
    alias("DiscNumber", "Disk");
    return m;
}

const std::vector<std::string>& AudioMetadataExtractor::supported_extensions() const {
    static const std::vector<std::string> list = {"mp3",  "wav",  "flac", "aac", "m4a", "ogg", "oga",
                                                  "opus", "aiff", "aif",  "wma", "wv",  "mpc", "ape"};
    return list;
}

// Turns an Error into an ExtractionError result, so a file that cannot be read is reported as a
// value. Other exceptions pass through to the caller.
ExtractResult AudioMetadataExtractor::extract(const std::filesystem::path& path) const {
    try {
        return build_metadata_map(probe_tagged_file(path.string()));
    } catch (const Error& e) {
        return ExtractionError{e.what()};
    }
}

// Gives null when there is no picture with data or when the chosen one is too large. The
// candidates point into the probed file's tags, so that object must stay alive until the encoding
// is done.
nlohmann::ordered_json extract_embedded_audio_cover(const std::string& path) {
    const auto file = probe_tagged_file(path);
    std::vector<const Picture*> candidates;
    for (const auto& t : file.tags)
        for (const auto& p : t.pictures)
            if (!p.data.empty()) candidates.push_back(&p);
    if (candidates.empty()) return nullptr;
    const Picture* chosen = nullptr;
    auto first = [&](auto pred) -> const Picture* {
        for (const auto* p : candidates)
            if (pred(*p)) return p;
        return nullptr;
    };
    // The choice goes in four steps over the candidates: a front cover, a back cover, a picture
    // with a known declared type other than TIFF, and finally the first one found. Within a step
    // the order of the tags decides.
    chosen = first([](const Picture& p) { return p.type == 3; });
    if (!chosen) chosen = first([](const Picture& p) { return p.type == 4; });
    if (!chosen) chosen = first([](const Picture& p) { return p.declared_known && p.mime && *p.mime != "image/tiff"; });
    if (!chosen) chosen = candidates.front();
    // The size is tested after the choice, so a front cover above 8388608 bytes gives null and no
    // other picture is tried in its place.
    if (chosen->data.size() > 8388608) return nullptr;
    const std::string mime = chosen->mime ? *chosen->mime : sniff_mime(chosen->data);
    return nlohmann::ordered_json{{"mime_type", mime}, {"data_base64", base64_encode(chosen->data)}};
}

// ---- writing ----

namespace {

// The list of text fields the editor can read and write; a key outside it is ignored on writing,
// apart from the track, disc and year fields, which have their own handling. The property names
// must match the ones TagLib uses, or a value would be stored under a name other readers do not
// know.
const std::map<std::string, std::string>& editor_item_keys() {
    // Editor key → TagLib property name (the generic item key's own field).
    static const std::map<std::string, std::string> m = {
        {"albumArtist", "ALBUMARTIST"},
        {"subtitle", "SUBTITLE"},
        {"setSubtitle", "DISCSUBTITLE"},
        {"contentGroup", "GROUPING"},
        {"composer", "COMPOSER"},
        {"conductor", "CONDUCTOR"},
        {"lyricist", "LYRICIST"},
        {"writer", "WRITER"},
        {"remixer", "REMIXER"},
        {"producer", "PRODUCER"},
        {"arranger", "ARRANGER"},
        {"engineer", "ENGINEER"},
        {"performer", "PERFORMER"},
        {"label", "LABEL"},
        {"publisher", "PUBLISHER"},
        {"copyright", "COPYRIGHT"},
        {"lyrics", "LYRICS"},
        {"language", "LANGUAGE"},
        {"catalogNumber", "CATALOGNUMBER"},
        {"barcode", "BARCODE"},
        {"isrc", "ISRC"},
        {"recordingDate", "DATE"},
        {"releaseDate", "RELEASEDATE"},
        {"originalReleaseDate", "ORIGINALDATE"},
        {"bpm", "BPM"},
        {"initialKey", "INITIALKEY"},
        {"mood", "MOOD"},
        {"mediaType", "MEDIA"},
        {"work", "WORK"},
        {"movement", "MOVEMENTNAME"},
        {"movementNumber", "MOVEMENTNUMBER"},
        {"movementTotal", "MOVEMENTCOUNT"},
        {"encoder", "ENCODING"},
        {"encodedBy", "ENCODEDBY"},
        {"encoderSettings", "ENCODERSETTINGS"},
        {"replayGainTrackGain", "REPLAYGAIN_TRACK_GAIN"},
        {"replayGainAlbumGain", "REPLAYGAIN_ALBUM_GAIN"},
        {"replayGainTrackPeak", "REPLAYGAIN_TRACK_PEAK"},
        {"replayGainAlbumPeak", "REPLAYGAIN_ALBUM_PEAK"},
        {"musicBrainzRecordingId", "MUSICBRAINZ_TRACKID"},
        {"musicBrainzTrackId", "MUSICBRAINZ_RELEASETRACKID"},
        {"musicBrainzReleaseId", "MUSICBRAINZ_ALBUMID"},
        {"musicBrainzReleaseGroupId", "MUSICBRAINZ_RELEASEGROUPID"},
        {"musicBrainzArtistId", "MUSICBRAINZ_ARTISTID"},
        {"musicBrainzReleaseArtistId", "MUSICBRAINZ_ALBUMARTISTID"},
        {"musicBrainzWorkId", "MUSICBRAINZ_WORKID"},
        {"title", "TITLE"},
        {"artist", "ARTIST"},
        {"album", "ALBUM"},
        {"genre", "GENRE"},
        {"comment", "COMMENT"},
    };
    return m;
}

// TagLib 1.x's property maps are not virtual: each tag class has its own, the base class only the
// basic fields. These reach the tag's own.
TagLib::PropertyMap props_of(TagLib::Tag* t) {
    // The casts go to the exact class so that the call reaches that class's own method and not the
    // one with the basic fields.
    if (auto* a = dynamic_cast<TagLib::ID3v2::Tag*>(t)) return a->properties();
    if (auto* b = dynamic_cast<TagLib::Ogg::XiphComment*>(t)) return b->properties();
    if (auto* c = dynamic_cast<TagLib::APE::Tag*>(t)) return c->properties();
    if (auto* d = dynamic_cast<TagLib::MP4::Tag*>(t)) return d->properties();
    if (auto* e = dynamic_cast<TagLib::RIFF::Info::Tag*>(t)) return e->properties();
    if (auto* f = dynamic_cast<TagLib::ID3v1::Tag*>(t)) return f->properties();
    return t->properties();
}
// Must list the same classes as props_of. TagLib takes the map as the full new state and drops a
// property that the map lacks, so callers start from the map props_of gave and change only what
// they mean to.
void set_props(TagLib::Tag* t, const TagLib::PropertyMap& pm) {
    if (auto* a = dynamic_cast<TagLib::ID3v2::Tag*>(t))
        a->setProperties(pm);
    else if (auto* b = dynamic_cast<TagLib::Ogg::XiphComment*>(t))
        b->setProperties(pm);
    else if (auto* c = dynamic_cast<TagLib::APE::Tag*>(t))
        c->setProperties(pm);
    else if (auto* d = dynamic_cast<TagLib::MP4::Tag*>(t))
        d->setProperties(pm);
    else if (auto* e = dynamic_cast<TagLib::RIFF::Info::Tag*>(t))
        e->setProperties(pm);
    else if (auto* f = dynamic_cast<TagLib::ID3v1::Tag*>(t))
        f->setProperties(pm);
    else
        t->setProperties(pm);
}

// The primary tag of the file, added empty when the file has none.
TagLib::Tag* primary_tag(const Opened& o) {
    // The returned tag belongs to the TagLib file and is valid only as long as o. The argument
    // true asks TagLib to create the missing tag; the types called without it already have a tag
    // object after opening.
    TagLib::File* f = o.file.get();
    switch (o.type) {
        case FileType::MPEG:
        case FileType::AAC:
            return static_cast<TagLib::MPEG::File*>(f)->ID3v2Tag(true);
        case FileType::FLAC:
            // The Xiph comment is asked for directly because the general tag of a FLAC file is a
            // union of its tags, on which the casts in props_of and add_cover would not match. For
            // FLAC inside Ogg, the general tag is the comment itself.
            if (auto* fl = dynamic_cast<TagLib::FLAC::File*>(f)) return fl->xiphComment(true);
            return f->tag();
        case FileType::Vorbis:
        case FileType::Opus:
        case FileType::Speex:
            return f->tag();
        case FileType::MP4:
            return static_cast<TagLib::MP4::File*>(f)->tag();
        case FileType::WAV:
            return static_cast<TagLib::RIFF::WAV::File*>(f)->ID3v2Tag();
        case FileType::AIFF:
            return static_cast<TagLib::RIFF::AIFF::File*>(f)->tag();
        case FileType::WavPack:
            return static_cast<TagLib::WavPack::File*>(f)->APETag(true);
        case FileType::MPC:
            return static_cast<TagLib::MPC::File*>(f)->APETag(true);
        case FileType::APE:
            return static_cast<TagLib::APE::File*>(f)->APETag(true);
    }
    return nullptr;
}

// Tags that store a number and its total in one field ("3/12").
bool combined_numbers(FileType t) { return primary_tag_type(t) == TagType::ID3v2 || t == FileType::MP4; }

// An empty value means removal, so the editor clears a field by sending it empty. Other text
// replaces the values stored before as one single value; it is not split at "; ".
void set_or_erase(TagLib::PropertyMap& pm, const std::string& key, const std::string& value) {
    if (value.empty())
        pm.erase(tl(key));
    else
        pm.replace(tl(key), TagLib::StringList(tl(value)));
}

// Gives empty text for a missing property, which parse_u32 and extract_year_token both take as no
// value.
std::string first_value(const TagLib::PropertyMap& pm, const std::string& key) {
    auto it = pm.find(tl(key));
    if (it == pm.end() || it->second.isEmpty()) return {};
    return utf8(it->second.front());
}

// One number with its total, for a track or a disc. Either half may be missing by itself.
struct Numbers {
    std::optional<uint32_t> number, total;
};

Numbers read_numbers(const TagLib::PropertyMap& pm, const std::string& key, const std::string& total_key) {
    Numbers n;
    auto [a, b] = split_pair(first_value(pm, key));
    n.number = a;
    n.total = b;
    // A separate total wins over the one behind the slash: "3/12" with a TRACKTOTAL of "14" gives
    // 3 and 14. Without a valid separate total the 12 stays.
    if (auto t = parse_u32(first_value(pm, total_key))) n.total = t;
    return n;
}

void write_numbers(TagLib::PropertyMap& pm, FileType type, const std::string& key, const std::string& total_key,
                   const Numbers& n) {
    // Both properties are removed first, so a cleared half disappears and no old separate total is
    // left beside a new combined value.
    pm.erase(tl(key));
    pm.erase(tl(total_key));
    if (combined_numbers(type)) {
        // In the combined form a total needs a number before the slash, so 3 and 12 give "3/12", 3
        // alone gives "3", and 12 alone gives "0/12".
        if (n.number && n.total)
            pm.replace(tl(key), TagLib::StringList(tl(fmt::format("{}/{}", *n.number, *n.total))));
        else if (n.number)
            pm.replace(tl(key), TagLib::StringList(tl(std::to_string(*n.number))));
        else if (n.total)
            pm.replace(tl(key), TagLib::StringList(tl(fmt::format("0/{}", *n.total))));
    } else {
        // Vorbis comments and APE tags get two plain fields, each written only if it has a value.
        if (n.number) pm.replace(tl(key), TagLib::StringList(tl(std::to_string(*n.number))));
        if (n.total) pm.replace(tl(total_key), TagLib::StringList(tl(std::to_string(*n.total))));
    }
}

// Removes front and back covers and leaves pictures of other types, such as artist photos, where
// the format can tell them apart. MP4 cannot, so its whole cover item goes.
void remove_covers(const Opened& o, TagLib::Tag* target) {
    if (auto* id3 = dynamic_cast<TagLib::ID3v2::Tag*>(target)) {
        // The frames are collected first and removed afterwards, because removing one changes the
        // list being walked. The same holds for the picture lists below.
        TagLib::ID3v2::FrameList drop;
        for (auto* f : id3->frameList("APIC"))
            if (auto* a = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(f))
                if (a->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover ||
                    a->type() == TagLib::ID3v2::AttachedPictureFrame::BackCover)
                    drop.append(f);
        for (auto* f : drop) id3->removeFrame(f, true);
    } else if (auto* x = dynamic_cast<TagLib::Ogg::XiphComment*>(target)) {
        // A FLAC file can carry pictures in its own blocks and also inside the Xiph comment, so
        // both places are searched; otherwise an old cover could remain beside the new one.
        if (auto* fl = dynamic_cast<TagLib::FLAC::File*>(o.file.get())) {
            std::vector<TagLib::FLAC::Picture*> drop;
            for (auto* p : fl->pictureList())
                if (p->type() == TagLib::FLAC::Picture::FrontCover || p->type() == TagLib::FLAC::Picture::BackCover)
                    drop.push_back(p);
            for (auto* p : drop) fl->removePicture(p, true);
        }
        std::vector<TagLib::FLAC::Picture*> drop;
        for (auto* p : x->pictureList())
            if (p->type() == TagLib::FLAC::Picture::FrontCover || p->type() == TagLib::FLAC::Picture::BackCover)
                drop.push_back(p);
        for (auto* p : drop) x->removePicture(p, true);
    } else if (auto* mp4 = dynamic_cast<TagLib::MP4::Tag*>(target)) {
        mp4->removeItem("covr");
    } else if (auto* ape = dynamic_cast<TagLib::APE::Tag*>(target)) {
        ape->removeItem("Cover Art (Front)");
        ape->removeItem("Cover Art (Back)");
    }
}

// Adds the image as the front cover in the form the target tag uses. The new frame or picture is
// handed over to TagLib, which deletes it, so it must not be deleted or used here afterwards.
void add_cover(const Opened& o, TagLib::Tag* target, const std::string& mime, const std::string& data) {
    if (auto* id3 = dynamic_cast<TagLib::ID3v2::Tag*>(target)) {
        auto* a = new TagLib::ID3v2::AttachedPictureFrame();
        a->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        a->setMimeType(tl(mime));
        a->setPicture(bv(data));
        id3->addFrame(a);
    } else if (auto* x = dynamic_cast<TagLib::Ogg::XiphComment*>(target)) {
        auto* p = new TagLib::FLAC::Picture();
        p->setType(TagLib::FLAC::Picture::FrontCover);
        p->setMimeType(tl(mime));
        p->setData(bv(data));
        // In a FLAC file the picture goes into a block of the file and not into the comment, so
        // that it is stored once and where players look for it.
        if (auto* fl = dynamic_cast<TagLib::FLAC::File*>(o.file.get()))
            fl->addPicture(p);
        else
            x->addPicture(p);
    } else if (auto* mp4 = dynamic_cast<TagLib::MP4::Tag*>(target)) {
        // JPEG is the remaining case and not a guess: write_audio_tags lets only JPEG, PNG, GIF
        // and BMP through to this point.
        auto fmt = mime == "image/png"   ? TagLib::MP4::CoverArt::PNG
                   : mime == "image/gif" ? TagLib::MP4::CoverArt::GIF
                   : mime == "image/bmp" ? TagLib::MP4::CoverArt::BMP
                                         : TagLib::MP4::CoverArt::JPEG;
        TagLib::MP4::CoverArtList list;
        list.append(TagLib::MP4::CoverArt(fmt, bv(data)));
        mp4->setItem("covr", TagLib::MP4::Item(list));
    } else if (auto* ape = dynamic_cast<TagLib::APE::Tag*>(target)) {
        const std::string ext = mime == "image/png"   ? "png"
                                : mime == "image/gif" ? "gif"
                                : mime == "image/bmp" ? "bmp"
                                                      : "jpg";
        TagLib::APE::Item item;
        item.setKey("Cover Art (Front)");
        item.setType(TagLib::APE::Item::Binary);
        // The zero byte is appended as a string of length one, since a zero in a literal would end
        // the text. For a PNG the data is "cover.png", a zero byte and the image, which read_ape
        // splits again at the first zero.
        item.setBinaryData(bv("cover." + ext + std::string(1, '\0') + data));
        ape->setItem("Cover Art (Front)", item);
    }
}

// Writes the changes into the stream behind the file, which for write_audio_tags is the copy in
// memory. The result is false when TagLib could not write.
bool save(const Opened& o) {
    TagLib::File* f = o.file.get();
    switch (o.type) {
        case FileType::MPEG:
        case FileType::AAC:
            // StripNone leaves the tag kinds already in the file, and DoNotDuplicate stops TagLib
            // from copying fields between ID3v1 and ID3v2, so an edit changes only the tag it was
            // made in.
            return static_cast<TagLib::MPEG::File*>(f)->save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone,
                                                             TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate);
        case FileType::WAV:
            return static_cast<TagLib::RIFF::WAV::File*>(f)->save(TagLib::RIFF::WAV::File::AllTags,
                                                                  TagLib::File::StripNone, TagLib::ID3v2::v4);
        default:
            return f->save();
    }
}

// The tag the editor reads: the primary one, else the first the file holds; nothing is added.
TagLib::Tag* existing_editor_tag(const Opened& o) {
    TagLib::File* f = o.file.get();
    // For types where TagLib always supplies a tag object, an empty one counts as no tag.
    auto usable = [](TagLib::Tag* t) { return t && !t->isEmpty() ? t : nullptr; };
    switch (o.type) {
        case FileType::MPEG:
        case FileType::AAC: {
            auto* m = static_cast<TagLib::MPEG::File*>(f);
            // The file is asked whether it really has each tag, as TagLib may hold an empty object
            // for one that is not there. The first hit is the whole source; fields are not mixed
            // from several tags.
            if (m->hasID3v2Tag()) return m->ID3v2Tag();
            if (m->hasAPETag()) return m->APETag();
            if (m->hasID3v1Tag()) return m->ID3v1Tag();
            return nullptr;
        }
        case FileType::FLAC:
            if (auto* fl = dynamic_cast<TagLib::FLAC::File*>(f)) {
                if (fl->hasXiphComment()) return fl->xiphComment();
                if (fl->hasID3v2Tag()) return fl->ID3v2Tag();
                if (fl->hasID3v1Tag()) return fl->ID3v1Tag();
                return nullptr;
            }
            return usable(f->tag());
        case FileType::WAV: {
            auto* w = static_cast<TagLib::RIFF::WAV::File*>(f);
            if (w->hasID3v2Tag()) return w->ID3v2Tag();
            if (w->hasInfoTag()) return w->InfoTag();
            return nullptr;
        }
        case FileType::WavPack: {
            auto* w = static_cast<TagLib::WavPack::File*>(f);
            // The cast gives both branches the common base type, without which the conditional
            // would not compile.
            return w->hasAPETag() ? static_cast<TagLib::Tag*>(w->APETag()) : w->hasID3v1Tag() ? w->ID3v1Tag() : nullptr;
        }
        case FileType::MPC: {
            auto* m = static_cast<TagLib::MPC::File*>(f);
            return m->hasAPETag() ? static_cast<TagLib::Tag*>(m->APETag()) : m->hasID3v1Tag() ? m->ID3v1Tag() : nullptr;
        }
        case FileType::APE: {
            auto* a = static_cast<TagLib::APE::File*>(f);
            return a->hasAPETag() ? static_cast<TagLib::Tag*>(a->APETag()) : a->hasID3v1Tag() ? a->ID3v1Tag() : nullptr;
        }
        default:
            return usable(f->tag());
    }
}

}  // namespace

// Gives the editor's fields from one tag, and leaves out a field with no value. A file without a
// usable tag gives an empty map and no error.
std::map<std::string, std::string> read_audio_tags(const std::string& path) {
    check_readable(path);
    TagLib::FileStream stream(path.c_str(), true);
    if (!stream.isOpen()) throw Error::format(fmt::runtime(kOpenPrefix), os_error(errno ? errno : EIO));
    auto opened = open_file(path, &stream);
    std::map<std::string, std::string> out;
    TagLib::Tag* tag = existing_editor_tag(opened);
    if (!tag) return out;
    const TagLib::PropertyMap pm = props_of(tag);
    for (const auto& [editor, prop] : editor_item_keys()) {
        auto it = pm.find(tl(prop));
        if (it == pm.end() || it->second.isEmpty()) continue;
        // Several values of one property are shown as one text, so two artists appear as "A; B".
        out[editor] = utf8(it->second.toString("; "));
    }
    // The property names of described comments and lyrics carry their description ("COMMENT:NOTE"),
    // so "COMMENT" and "LYRICS" are the plain ones the editor shows.
    const Numbers track = read_numbers(pm, "TRACKNUMBER", "TRACKTOTAL");
    const Numbers disc = read_numbers(pm, "DISCNUMBER", "DISCTOTAL");
    if (track.number) out["trackNumber"] = std::to_string(*track.number);
    if (track.total) out["trackTotal"] = std::to_string(*track.total);
    if (disc.number) out["discNumber"] = std::to_string(*disc.number);
    if (disc.total) out["discTotal"] = std::to_string(*disc.total);
    // The year is taken from the date text first, as "1999-05-03" gives "1999". TagLib's own
    // number is used only if the date does not start with four digits.
    if (auto y = extract_year_token(first_value(pm, "DATE")))
        out["year"] = *y;
    else if (tag->year() > 0)
        out["year"] = std::to_string(tag->year());
    return out;
}

// Changes only the fields that are sent, in the primary tag of the file, and creates that tag if
// needed. The cover is checked and the new file is built in memory before the disk is touched, so
// each failure up to the replacement leaves the old file whole.
void write_audio_tags(const WriteAudioTagsInput& input) {
    const std::string& path = input.path;
    struct stat st {};
    // Tested ahead of check_readable so that a missing path and a folder get their own short
    // messages.
    if (::stat(path.c_str(), &st) != 0) throw Error("File does not exist");
    if (!S_ISREG(st.st_mode)) throw Error("Path is not a file");
    check_readable(path);

    // The whole file is edited in memory and then replaces the old one: the file on disk is never
    // half-written, whatever happens during the save.
    auto read = atomic_text::read_whole_file(path);
    if (!read.bytes) throw Error::format(fmt::runtime(kOpenPrefix), read.cause);
    // The stream holds its own copy of the bytes and is declared before opened, so it is destroyed
    // after the TagLib file that uses it.
    TagLib::ByteVectorStream stream(bv(*read.bytes));
    auto opened = open_file(path, &stream);

    TagLib::Tag* target = primary_tag(opened);
    if (!target) throw Error("Failed to access primary tag");

    // The edit starts from the properties this tag already has, so fields that are not sent go
    // back unchanged through set_props.
    TagLib::PropertyMap pm = props_of(target);
    const auto& keys = editor_item_keys();
    // The present numbers are read first so that a change to one half keeps the other: "3/12" with
    // only trackNumber sent as 4 becomes "4/12".
    Numbers track = read_numbers(pm, "TRACKNUMBER", "TRACKTOTAL");
    Numbers disc = read_numbers(pm, "DISCNUMBER", "DISCTOTAL");
    bool numbers_touched = false;
    std::optional<std::string> year_value;
    for (const auto& [key, raw] : input.fields) {
        const std::string value = trim(raw);
        if (key == "trackNumber" || key == "trackTotal" || key == "discNumber" || key == "discTotal") {
            Numbers& n = key.rfind("track", 0) == 0 ? track : disc;
            // The ending picks the half: "trackTotal" and "discTotal" end in "Total" and go to the
            // total, the other two keys to the number. n is a reference, so the assignment below
            // changes track or disc itself.
            auto& slot = key.size() > 6 && key.substr(key.size() - 5) == "Total" ? n.total : n.number;
            // Empty text clears the half, a valid number sets it, and anything else is skipped,
            // which leaves the stored value and does not count as a change.
            if (value.empty())
                slot.reset();
            else if (auto v = parse_u32(value))
                slot = v;
            else
                continue;
            numbers_touched = true;
            continue;
        }
        if (key == "year") {
            // The year is held back until the loop is over, because it edits the date that
            // recordingDate may set in the same request. With recordingDate "2020-05-01" and year
            // "2021" the date becomes "2021-05-01" in whatever order they arrive.
            year_value = value;
            continue;
        }
        auto it = keys.find(key);
        if (it == keys.end()) continue;  // read-only and unknown keys
        if (key == "comment") {
            // The described comments stay; only the plain comment is the editor's.
            set_or_erase(pm, "COMMENT", value);
            continue;
        }
        set_or_erase(pm, it->second, value);
    }
    // When no number was changed, the properties stay exactly as read and are not put into another
    // form.
    if (numbers_touched) {
        write_numbers(pm, opened.type, "TRACKNUMBER", "TRACKTOTAL", track);
        write_numbers(pm, opened.type, "DISCNUMBER", "DISCTOTAL", disc);
    }
    if (year_value) {
        std::optional<std::string> year;
        // An empty year removes the whole date, month and day included. Text without a number,
        // such as "n/a", gives no year and leaves the date alone, while "2021-03" gives 2021 by
        // its first four digits.
        if (year_value->empty()) {
            pm.erase("DATE");
            pm.erase("YEAR");
        } else if (auto v = parse_u32(*year_value)) {
            year = std::to_string(*v);
        } else {
            year = extract_year_token(*year_value);
        }
        if (year) {
            // A full date keeps its month and day; its year is replaced.
            const std::string date = first_value(pm, "DATE");
            // "1999-05-03" with the year 2001 becomes "2001" + "-05-03". The year must have four
            // digits to take the place of the old four; otherwise, or when there is no old date,
            // the year alone becomes the date.
            if (extract_year_token(date) && year->size() == 4)
                set_or_erase(pm, "DATE", *year + trim(date).substr(4));
            else
                set_or_erase(pm, "DATE", *year);
        }
    }
    set_props(target, pm);

    // Three cases: no cover entry leaves the pictures alone, an entry without a cover removes the
    // front and back covers, and an entry with one puts it in their place.
    if (input.cover_present) {
        remove_covers(opened, target);
        if (input.cover) {
            std::string data;
            if (auto err = base64_decode(input.cover->data_base64, data))
                throw Error::format("Invalid cover art data: {}", *err);
            // Empty data and data above 8388608 bytes are refused with the same message. The limit
            // equals the one in extract_embedded_audio_cover, so a cover written here can be read
            // back there.
            if (data.empty() || data.size() > 8388608) throw Error("Cover art exceeds size limit");
            std::string mime = ascii_lower(trim(input.cover->mime_type));
            // The common misspelling is brought to the standard name before the list of accepted
            // types is tested, so that only the standard name is stored in the tag.
            if (mime == "image/jpg") mime = "image/jpeg";
            if (mime == "image/webp") throw Error("WebP embedded cover is not supported for write");
            if (mime != "image/jpeg" && mime != "image/png" && mime != "image/gif" && mime != "image/bmp")
                throw Error::format("Unsupported cover MIME type: {}", mime);
            add_cover(opened, target, mime, data);
        }
    }

    if (!save(opened)) throw Error("Failed to save audio tags: the tag writer could not write the file");
    const ByteVector* out = stream.data();
    // A view into the stream's own buffer and not a copy, so the stream must neither change nor go
    // away before atomic_replace has used it.
    const std::string_view new_bytes(out->data(), out->size());

    // The new file is written beside the old one before the old one goes: both must fit.
    struct statvfs vfs {};
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // A path without a folder part lies in the current directory, hence ".". If the space cannot
    // be asked for, the check is skipped and the replacement itself reports a full disk.
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &vfs) == 0) {
        const uint64_t free_bytes = uint64_t(vfs.f_bavail) * vfs.f_frsize;
        // One MiB is kept as a margin: a new file of 10,000,000 bytes needs 11,048,576 free. The
        // message names the file's size without the margin.
        if (free_bytes < new_bytes.size() + (uint64_t(1) << 20))
            throw Error::format("Failed to save audio tags: not enough free space ({} bytes needed, {} free)",
                                new_bytes.size(), free_bytes);
    }
    try {
        atomic_text::atomic_replace(path, new_bytes);
    } catch (const Error& e) {
        // Puts the cause behind the same opening words as the other save errors, so the caller
        // sees one form of message.
        throw Error::format("Failed to save audio tags: {}", e.what());
    }
}

}  // namespace korvel::services::metadata::audio
