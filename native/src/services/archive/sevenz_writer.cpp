/*
 * Files are compressed block by block on a thread pool and written behind a 32-byte gap at the
 * start of the output, while their entries are collected in memory. add_file reads, checksums and
 * queues blocks; drain_one takes them from the front of the queue, so packed bytes land in entry
 * order whichever worker finishes first. finish comes last: it empties the queue, writes the
 * header after the packed data and then fills the gap with the signature that points to it.
 * Workers see only their own block, so the entries and the write offset need no lock.
 */
#include "services/archive/sevenz_writer.hpp"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <future>
#include <thread>
#include <vector>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>
#include <lzma.h>

namespace korvel::services::archive {

namespace {

// A file is cut into blocks of this size, compressed side by side; it is also the largest dictionary.
constexpr size_t kBlock = size_t{2} << 20;
// The preset of the LZMA2 encoder (the normal level: a binary-tree match finder).
constexpr uint32_t kPreset = 5;

std::string os_text(int err) { return fmt::format("{} (os error {})", ::strerror(err), err); }

// The dictionary for `size` bytes of input: the next size the coder property can name.
uint32_t dict_for(uint64_t size) {
    // Doubles from 4 KiB until the input fits or the block size is reached: 5000 bytes give 8192,
    // 3 MiB give 2 MiB.
    uint32_t d = 4096;
    while (d < size && d < kBlock) d <<= 1;
    return d;
}

// The LZMA2 coder property: the dictionary size as (2 | bit) << (n + 11).
uint8_t dict_property(uint32_t dict) {
    for (uint8_t p = 0; p < 40; ++p) {
        // Sizes run 4096, 6144, 8192 and so on, and the first one not below `dict` wins, so a
        // decoder never reserves less than the encoder used. 2 MiB is 2 << 20, property 18.
        uint64_t size = (uint64_t{2} | (p & 1u)) << (p / 2 + 11);
        if (size >= dict) return p;
    }
    return 40;
}

// Holds either compressed data or an error text; a worker reports failure here and drain_one
// throws it on the calling thread.
struct Block {
    std::vector<uint8_t> data;
    std::string error;
};

Block compress_block(std::vector<uint8_t> in, uint32_t dict) {
    Block out;
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, kPreset)) {
        out.error = "the LZMA2 preset is not available";
        return out;
    }
    // Raw LZMA2 does not store its dictionary size, so this must be the value that add_file turned
    // into the entry's property.
    opt.dict_size = dict;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Worst case: every 64 KiB stored as it is behind a 3-byte chunk header, and the end marker.
    out.data.resize(in.size() + in.size() / 1024 + 64);
    // A full 2 MiB block gets 2112 spare bytes, while 32 stored chunks and the end marker need
    // only 97.
    size_t pos = 0;
    lzma_ret rc =
        lzma_raw_buffer_encode(filters, nullptr, in.data(), in.size(), out.data.data(), &pos, out.data.size());
    if (rc != LZMA_OK) {
        out.error = fmt::format("LZMA2 compression failed ({})", static_cast<int>(rc));
        out.data.clear();
        return out;
    }
    out.data.resize(pos);
    return out;
}

// The header's variable-length numbers and fixed fields.
struct Bytes {
    std::vector<uint8_t> b;
    void byte(uint8_t v) { b.push_back(v); }
    // The leading one bits of the first byte count the bytes that follow, lowest first; its
    // remaining bits hold the top of the value. 300 (0x12C) becomes 81 2C, and values from 2^56 up
    // become FF and eight bytes.
    void number(uint64_t v) {
        uint8_t first = 0, mask = 0x80;
        int i = 0;
        for (; i < 8; ++i) {
            if (v < (uint64_t{1} << (7 * (i + 1)))) {
                first |= static_cast<uint8_t>(v >> (8 * i));
                break;
            }
            first |= mask;
            mask >>= 1;
        }
        byte(first);
        for (; i > 0; --i) {
            byte(static_cast<uint8_t>(v));
            v >>= 8;
        }
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
    }
    // The first flag takes the highest bit and the last byte is padded with zeros: true, false,
    // true gives 0xA0.
    void bits(const std::vector<bool>& v) {
        uint8_t cur = 0;
        int n = 0;
        for (bool x : v) {
            cur = static_cast<uint8_t>(cur | (x ? 0x80 >> n : 0));
            if (++n == 8) {
                byte(cur);
                cur = 0;
                n = 0;
            }
        }
        if (n) byte(cur);
    }
    void append(const Bytes& o) { b.insert(b.end(), o.b.begin(), o.b.end()); }
};

// UTF-8 to UTF-16LE, with a terminating zero; a malformed sequence becomes U+FFFD.
void utf16(Bytes& out, const std::string& s) {
    auto unit = [&](uint32_t u) {
        out.byte(static_cast<uint8_t>(u));
        out.byte(static_cast<uint8_t>(u >> 8));
    };
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Stays in force for a byte that starts no sequence or whose sequence would run past the
        // end; only that one byte is consumed.
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80)
            cp = c;
        else if ((c >> 5) == 6 && i + 1 < s.size())
            cp = (c & 0x1Fu) << 6 | (s[i + 1] & 0x3F), len = 2;
        else if ((c >> 4) == 14 && i + 2 < s.size())
            cp = (c & 0x0Fu) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F), len = 3;
        else if ((c >> 3) == 30 && i + 3 < s.size())
            cp = (c & 0x07u) << 18 | (s[i + 1] & 0x3F) << 12 | (s[i + 2] & 0x3F) << 6 | (s[i + 3] & 0x3F), len = 4;
        i += len;
        // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, giving D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    unit(0);
}

// Counts 100-nanosecond ticks since 1601, which lies 11644473600 seconds before the Unix epoch;
// earlier times become 0.
uint64_t filetime(const struct timespec& t) {
    const int64_t secs = static_cast<int64_t>(t.tv_sec) + 11644473600LL;
    return secs < 0 ? 0 : static_cast<uint64_t>(secs) * 10000000ULL + static_cast<uint64_t>(t.tv_nsec / 100);
}

}  // namespace

struct SevenZipWriter::Impl {
    struct Entry {
        std::string name;
        bool dir = false;
        uint64_t mtime = 0;
        uint32_t attributes = 0;
        uint64_t size = 0, packed = 0;
        uint32_t crc = 0;
        uint8_t dict = 0;
    };
    // Refers to its entry by index, because the entries vector may move its elements as it grows
    // while blocks are still waiting.
    struct Pending {
        size_t entry;
        bool last;
        std::future<Block> block;
    };

    int fd;
    unsigned threads;
    asio::thread_pool pool;
    std::vector<Entry> entries;
    std::deque<Pending> pending;
    uint64_t offset = 32;  // the packed streams follow the signature header
    bool failed = false;

    Impl(int f, unsigned n) : fd(f), threads(n), pool(n) {}

    // Loops because pwrite may take only part of the data. The explicit position lets finish
    // return to the start of the file.
    void write_at(const uint8_t* p, size_t n, uint64_t at) {
        while (n > 0) {
            ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
            if (w < 0) {
                if (errno == EINTR) continue;
                throw SevenZipError(os_text(errno));
            }
            p += w;
            at += static_cast<uint64_t>(w);
            n -= static_cast<size_t>(w);
        }
    }

    // Writes the oldest compressed block into place (its end marker dropped unless it ends its file).
    void drain_one() {
        Pending p = std::move(pending.front());
        pending.pop_front();
        // Waits for the worker if needed, and rethrows an exception that escaped the task, such as
        // a failed allocation.
        Block b = p.block.get();
        if (!b.error.empty()) throw SevenZipError(b.error);
        size_t n = b.data.size();
        // A zero byte ends an LZMA2 stream, so leaving it between blocks would make a decoder stop
        // after the first one.
        if (!p.last && n > 0 && b.data.back() == 0) --n;
        write_at(b.data.data(), n, offset);
        offset += n;
        entries[p.entry].packed += n;
    }

    void drain_all() {
        while (!pending.empty()) drain_one();
    }
};

SevenZipWriter::SevenZipWriter(int fd, unsigned threads) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    impl_ = std::make_unique<Impl>(fd, threads);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
SevenZipWriter::~SevenZipWriter() {
    // Blocks still in flight finish before their buffers go.
    impl_->pool.join();
}

void SevenZipWriter::add_folder(const std::string& name, const struct stat& st) {
    Impl::Entry e;
    e.name = name;
    e.dir = true;
    e.mtime = filetime(st.st_mtim);
    // The low half holds Windows attributes, with 0x8000 announcing a Unix mode in the high half.
    // A 0755 folder gets 0x41ED8010; set-id and sticky bits are masked off.
    e.attributes = 0x10u | 0x8000u | (static_cast<uint32_t>(S_IFDIR | (st.st_mode & 0777)) << 16);
    impl_->entries.push_back(std::move(e));
}

void SevenZipWriter::add_file(const std::string& name, int fd, const struct stat& st, const std::string& what) {
    Impl& m = *impl_;
    Impl::Entry e;
    e.name = name;
    e.mtime = filetime(st.st_mtim);
    e.attributes = 0x20u | 0x8000u | (static_cast<uint32_t>(S_IFREG | (st.st_mode & 0777)) << 16);
    e.size = static_cast<uint64_t>(st.st_size);
    // Chosen from the whole file's size, not per block, since the header has one dictionary
    // property for the joined stream.
    const uint32_t dict = dict_for(e.size);
    e.dict = dict_property(dict);
    const size_t index = m.entries.size();
    m.entries.push_back(std::move(e));
    uint64_t done = 0;
    uint32_t crc = 0;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    while (done < size) {
        // A 5 MiB file is cut into 2, 2 and 1 MiB. Bytes added to the file after `st` was taken
        // are not read.
        std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(kBlock, size - done)));
        size_t got = 0;
        while (got < buf.size()) {
            ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw SevenZipReadError(os_text(errno));
            }
            if (n == 0) throw SevenZipReadError(fmt::format("{} became shorter while it was read", what));
            got += static_cast<size_t>(n);
        }
        // The running checksum covers the uncompressed bytes, so it is taken here, in file order,
        // before the buffer moves to a worker.
        crc = lzma_crc32(buf.data(), buf.size(), crc);
        done += buf.size();
        // At most two blocks per thread wait or run at once: memory stays bounded.
        while (m.pending.size() >= 2 * static_cast<size_t>(m.threads)) m.drain_one();
        // Shared ownership keeps the task and its input alive until a worker has run it, after
        // this scope has ended.
        auto task = std::make_shared<std::packaged_task<Block()>>(
            [in = std::move(buf), dict]() mutable { return compress_block(std::move(in), dict); });
        // `done` already includes this block, so only the final one is marked last. An empty file
        // never gets here and queues nothing.
        m.pending.push_back({index, done == size, task->get_future()});
        asio::post(m.pool, [task] { (*task)(); });
    }
    m.entries[index].crc = crc;
}

void SevenZipWriter::finish() {
    Impl& m = *impl_;
    // Must come first: the packed sizes and the offset used below are final only once every block
    // is written.
    m.drain_all();

    std::vector<const Impl::Entry*> streams;
    for (auto& e : m.entries)
        if (!e.dir && e.size > 0) streams.push_back(&e);

    Bytes h;
    // Without entries the header stays empty, and the start record below then holds three zeros.
    if (!m.entries.empty()) {
        h.byte(0x01);  // Header
        if (!streams.empty()) {
            h.byte(0x04);  // MainStreamsInfo
            h.byte(0x06);  // PackInfo
            // Packed data begins 0 bytes after the signature header. Readers find each stream by
            // adding up the sizes that follow, which works because blocks were drained in entry
            // order.
            h.number(0);
            h.number(streams.size());
            h.byte(0x09);  // Size
            for (auto* e : streams) h.number(e->packed);
            h.byte(0x00);
            h.byte(0x07);  // UnPackInfo
            h.byte(0x0B);  // Folder
            h.number(streams.size());
            h.byte(0);  // not external
            for (auto* e : streams) {
                h.number(1);   // one coder
                h.byte(0x21);  // id size 1, with properties
                h.byte(0x21);  // LZMA2
                h.number(1);
                h.byte(e->dict);
            }
            h.byte(0x0C);  // CodersUnPackSize
            for (auto* e : streams) h.number(e->size);
            h.byte(0x00);
            h.byte(0x08);  // SubStreamsInfo: one stream per folder
            h.byte(0x0A);  // CRC
            h.byte(1);     // all defined
            for (auto* e : streams) h.u32(e->crc);
            h.byte(0x00);
            h.byte(0x00);  // end of MainStreamsInfo
        }
        h.byte(0x05);  // FilesInfo
        h.number(m.entries.size());
        std::vector<bool> empty_stream, empty_file;
        for (auto& e : m.entries) {
            // Folders and empty files have no stream. The second list has a bit only for those
            // entries: a folder, a 10-byte file and an empty file give 1,0,1 and then 0,1.
            bool empty = e.dir || e.size == 0;
            empty_stream.push_back(empty);
            if (empty) empty_file.push_back(!e.dir);
        }
        if (streams.size() != m.entries.size()) {
            Bytes p;
            p.bits(empty_stream);
            h.byte(0x0E);
            h.number(p.b.size());
            h.append(p);
            // This property tells empty files from folders; without it, entries lacking a stream
            // are taken as folders.
            if (std::find(empty_file.begin(), empty_file.end(), true) != empty_file.end()) {
                Bytes q;
                q.bits(empty_file);
                h.byte(0x0F);
                h.number(q.b.size());
                h.append(q);
            }
        }
        // Each property is built apart, because its byte length must precede its content.
        Bytes names;
        names.byte(0);  // not external
        for (auto& e : m.entries) utf16(names, e.name);
        h.byte(0x11);
        h.number(names.b.size());
        h.append(names);
        Bytes times;
        times.byte(1);  // all defined
        times.byte(0);  // not external
        for (auto& e : m.entries) times.u64(e.mtime);
        h.byte(0x14);
        h.number(times.b.size());
        h.append(times);
        Bytes attrs;
        attrs.byte(1);
        attrs.byte(0);
        for (auto& e : m.entries) attrs.u32(e.attributes);
        h.byte(0x15);
        h.number(attrs.b.size());
        h.append(attrs);
        h.byte(0x00);  // end of FilesInfo
        h.byte(0x00);  // end of Header
    }
    m.write_at(h.b.data(), h.b.size(), m.offset);

    Bytes start;
    // The header's position counts from the end of the signature header, hence the 32 subtracted.
    start.u64(h.b.empty() ? 0 : m.offset - 32);
    start.u64(h.b.size());
    start.u32(h.b.empty() ? 0 : lzma_crc32(h.b.data(), h.b.size(), 0));
    Bytes sig;
    for (uint8_t c : std::initializer_list<uint8_t>{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C}) sig.byte(c);
    sig.byte(0);
    sig.byte(4);
    // Covers the 20 bytes of the start record. With 6 signature, 2 version and 4 checksum bytes
    // they fill the reserved 32 exactly.
    sig.u32(lzma_crc32(start.b.data(), start.b.size(), 0));
    sig.append(start);
    m.write_at(sig.b.data(), sig.b.size(), 0);
    // Cuts off whatever a longer earlier content of the output left behind the header.
    if (::ftruncate(m.fd, static_cast<off_t>(m.offset + h.b.size())) != 0) throw SevenZipError(os_text(errno));
}

}  // namespace korvel::services::archive
