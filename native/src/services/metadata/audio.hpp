#pragma once
// Audio files: tags and stream properties as the metadata map, the embedded cover picture, and
// writing the tag editor's values back into the file's primary tag.
//
// Tags are read through TagLib, one tag object per tag kind the file holds, each turned into generic
// item keys (the names the metadata map and the editor use). Raw ADTS ".aac" streams have no reader
// there: their ID3v2/APE tags are read with the MPEG file class and the stream properties from the
// ADTS frame headers.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/metadata/service.hpp"

namespace korvel::services::metadata::audio {

enum class FileType { AAC, AIFF, APE, FLAC, MPEG, MP4, MPC, Opus, Vorbis, Speex, WAV, WavPack };
enum class TagType { APE, ID3v1, ID3v2, MP4, VorbisComments, RiffInfo, AiffText };

TagType primary_tag_type(FileType t);

struct Picture {
    int type = 0;                     // ID3v2 picture types: 3 front cover, 4 back cover
    std::optional<std::string> mime;  // declared: "image/png" … or a custom text; none when undeclared
    bool declared_known = false;      // the declaration is one of PNG, JPEG, TIFF, BMP, GIF
    std::string data;
};

struct Item {
    std::string key;  // a generic item key, or Unknown("NAME")
    std::string value;
    std::string description;
};

struct Tag {
    TagType type = TagType::ID3v2;
    std::vector<Item> items;
    std::vector<Picture> pictures;
    std::optional<uint32_t> track, track_total, disc, disc_total, year;
    std::optional<std::string> comment;
};

struct Properties {
    uint64_t duration_ms = 0;
    std::optional<uint32_t> overall_bitrate_kbps, audio_bitrate_kbps, sample_rate, bit_depth, channels;
};

struct TaggedFile {
    FileType type = FileType::MPEG;
    Properties properties;
    std::vector<Tag> tags;
};

// Opens and reads the file by its extension's type: "Failed to open audio file: {}" or
// "Failed to read audio metadata: {}". Throws korvel::Error.
TaggedFile probe_tagged_file(const std::string& path);

// The metadata map; "Bitrate" and "OverallBitrate" in bits per second.
MetadataMap build_metadata_map(const TaggedFile& file);

// Four ASCII digits at the start of the trimmed text.
std::optional<std::string> extract_year_token(const std::string& text);

// Whether an Ogg file carries only audio streams (Vorbis, Opus, FLAC, Speex): read from the
// beginning-of-stream pages at its start.
bool ogg_is_audio_only(const std::string& path);

class AudioMetadataExtractor : public MetadataExtractor {
public:
    MetadataExtractorKind kind() const override { return MetadataExtractorKind::Audio; }
    const std::vector<std::string>& supported_extensions() const override;
    ExtractResult extract(const std::filesystem::path& path) const override;
};

// {"mime_type", "data_base64"} in this order, or null. Throws korvel::Error with the probe's texts.
nlohmann::ordered_json extract_embedded_audio_cover(const std::string& path);

struct WriteAudioCoverInput {
    std::string mime_type;
    std::string data_base64;
};
struct WriteAudioTagsInput {
    std::string path;
    std::map<std::string, std::string> fields;
    bool cover_present = false;                 // "coverArt" given (null or an object)
    std::optional<WriteAudioCoverInput> cover;  // the object; none with cover_present means remove
};

// The editor's values as the file's primary tag holds them (the first tag when it has none of
// that kind): one text per editor key, never joined across tags, prefixed or shortened, so that
// writing a value back changes nothing. Throws korvel::Error with the probe's texts.
std::map<std::string, std::string> read_audio_tags(const std::string& path);

// Writes the fields (and the cover) into the file's primary tag; the new file replaces the old one
// through a temporary sibling. Throws korvel::Error with the command's texts.
void write_audio_tags(const WriteAudioTagsInput& input);

}  // namespace korvel::services::metadata::audio
