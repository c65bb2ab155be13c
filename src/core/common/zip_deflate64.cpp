/*
 * Decodes a raw Deflate64 stream into one growing string, which doubles as the window that
 * back-references copy from. inflate64 walks the blocks: stored ones are copied straight through,
 * while fixed and dynamic ones set up two Huffman tables and hand over to codes(), which runs
 * until the end-of-block symbol. One BitReader is shared by all steps, so every read must happen
 * in stream order; nothing can be re-read. Faults travel back as error results through damaged(),
 * and the partial output is then dropped.
 */
#include "core/common/zip_deflate64.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

namespace tolvex::common {

namespace {

constexpr int MaxBits = 15;

class BitReader {
public:
    explicit BitReader(std::string_view data) : m_data(data) {}

    // Fails (returns false) at the end of the input.
    bool bits(int count, std::uint32_t& out) {
        // Bytes are pulled in only when the buffer is short, so fewer than 8 bits stay behind
        // after a successful call. With requests of at most 16 bits the 64-bit buffer cannot
        // overflow. A count of 0 yields 0 and succeeds even at the end of the input, which the
        // codes without extra bits rely on.
        while (m_count < count) {
            if (m_pos >= m_data.size()) return false;
            // The cast to unsigned char matters where char is signed: a byte of 0x80 or more would
            // otherwise sign-extend and set all the higher bits of the buffer.
            m_buffer |= static_cast<std::uint64_t>(static_cast<unsigned char>(m_data[m_pos++])) << m_count;
            m_count += 8;
        }
        out = static_cast<std::uint32_t>(m_buffer & ((std::uint64_t{1} << count) - 1));
        m_buffer >>= count;
        m_count -= count;
        return true;
    }
    void align() {
        // Drops the unread rest of the current byte: with 5 bits buffered, all 5 go and the next
        // read starts at a fresh input byte.
        int drop = m_count % 8;
        m_buffer >>= drop;
        m_count -= drop;
    }
    // Whole bytes after align(): first those still buffered, then the input.
    bool bytes(std::size_t count, std::string& out) {
        while (count > 0 && m_count >= 8) {
            out.push_back(static_cast<char>(m_buffer & 0xFF));
            m_buffer >>= 8;
            m_count -= 8;
            --count;
        }
        if (m_data.size() - m_pos < count) return false;
        out.append(m_data.substr(m_pos, count));
        m_pos += count;
        return true;
    }

private:
    std::string_view m_data;
    std::size_t m_pos = 0;
    std::uint64_t m_buffer = 0;
    int m_count = 0;
};

// A canonical Huffman code, decoded bit by bit through the counts of each length.
struct Huffman {
    std::array<std::uint16_t, MaxBits + 1> count{};
    std::vector<std::uint16_t> symbols;

    // False for an over-subscribed set of lengths; incomplete codes are allowed (a single distance
    // code is legal) and fail only when an unused bit pattern is met.
    bool build(const std::uint8_t* lengths, std::size_t n) {
        // Lengths must be at most MaxBits, since they index count directly; callers pass 3-bit
        // values, decoded symbols below 16 or constants.
        count.fill(0);
        for (std::size_t i = 0; i < n; ++i) ++count[lengths[i]];
        count[0] = 0;
        int left = 1;
        for (int len = 1; len <= MaxBits; ++len) {
            // left is the number of codes of this length still free. Three codes of length 1 give
            // 2 - 3 = -1, so the set is refused.
            left <<= 1;
            left -= count[len];
            if (left < 0) return false;
        }
        std::array<std::uint16_t, MaxBits + 2> offs{};
        for (int len = 1; len <= MaxBits; ++len) offs[len + 1] = static_cast<std::uint16_t>(offs[len] + count[len]);
        symbols.assign(n, 0);
        // Symbols end up sorted by code length, then by value; length 0 marks a symbol without a
        // code. Lengths {2, 1, 3, 3} give symbols {1, 0, 2, 3}.
        for (std::size_t i = 0; i < n; ++i)
            if (lengths[i]) symbols[offs[lengths[i]]++] = static_cast<std::uint16_t>(i);
        return true;
    }

    // -1 at the end of the input or for an unused code.
    int decode(BitReader& in) const {
        // first is the lowest code of the current length and index the position of its symbol.
        // With lengths {2, 1, 3, 3}, the bits 1, 0 miss at length 1 (code 1, one code from 0),
        // then match at length 2 with code 2 and first 2, giving symbols[1], which is 0.
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= MaxBits; ++len) {
            std::uint32_t bit;
            if (!in.bits(1, bit)) return -1;
            code |= static_cast<int>(bit);
            int c = count[len];
            if (code - c < first) return symbols[index + (code - first)];
            index += c;
            first += c;
            first <<= 1;
            code <<= 1;
        }
        return -1;
    }
};

// Indexed by the symbol minus 257, in step with LengthExtra. Index 8 is base 11 with one extra
// bit, so lengths 11 and 12.
constexpr std::array<std::uint16_t, 29> LengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> LengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Indexed by the distance symbol, in step with DistExtra: symbol 4 is base 5 plus one extra bit,
// so distances 5 and 6.
constexpr std::array<std::uint32_t, 32> DistBase = {1,    2,    3,    4,     5,     7,     9,     13,
                                                    17,   25,   33,   49,    65,    97,    129,   193,
                                                    257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                                    4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> DistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

std::unexpected<std::string> damaged(std::string_view why) {
    return fail(fmt::format("Deflate64 data is damaged: {}", why));
}

// Decodes symbols until 256 ends the block. Appends to the output of earlier blocks, so a distance
// may reach back across block borders.
Status codes(BitReader& in, std::string& out, const Huffman& lit, const Huffman& dist, std::uint64_t limit) {
    for (;;) {
        int sym = lit.decode(in);
        if (sym < 0) return damaged("bad literal/length code");
        if (sym < 256) {
            out.push_back(static_cast<char>(sym));
        } else if (sym == 256) {
            return ok();
        } else {
            sym -= 257;
            // The fixed table also has codes for symbols 286 and 287, which would index past the
            // 29 table entries.
            if (sym >= 29) return damaged("bad length code");
            std::uint32_t extra = 0;
            if (!in.bits(LengthExtra[sym], extra)) return damaged("unexpected end of data");
            std::uint64_t len = LengthBase[sym] + extra;
            int dsym = dist.decode(in);
            if (dsym < 0 || dsym >= 32) return damaged("bad distance code");
            if (!in.bits(DistExtra[dsym], extra)) return damaged("unexpected end of data");
            std::uint64_t distance = DistBase[dsym] + extra;
            if (distance > out.size()) return damaged("distance too far back");
            std::size_t from = out.size() - distance;
            // Copied byte by byte because source and target may overlap: distance 1 with length 5
            // repeats the last byte five times, reading bytes this loop has just appended.
            for (std::uint64_t k = 0; k < len; ++k) out.push_back(out[from + k]);
        }
        // Checked after each symbol, so the output can pass the limit by at most one match.
        if (out.size() > limit) return damaged("more data than the entry holds");
    }
}

} // namespace

Result<std::string> inflate64(std::string_view compressed, std::uint64_t expected_size) {
    // The output grows as it is decoded: the declared size is the archive's claim, and reserving it
    // would let a header of a few bytes take gigabytes.
    std::string out;
    // Extra output beyond the declared size is a fault, but the bound is generous so a slightly wrong
    // size in a header still lets the CRC check speak.
    const std::uint64_t limit = expected_size + 65538 + 258;
    BitReader in(compressed);
    Huffman lit, dist;
    std::uint32_t last = 0;
    do {
        std::uint32_t type = 0;
        if (!in.bits(1, last) || !in.bits(2, type)) return damaged("unexpected end of data");
        if (type == 0) {
            in.align();
            std::uint32_t len = 0, nlen = 0;
            if (!in.bits(16, len) || !in.bits(16, nlen)) return damaged("unexpected end of data");
            // The second field is the one's complement of the first: 0x0005 pairs with 0xFFFA. The
            // mask clears the upper half that ~ sets in the 32-bit value.
            if (len != (~nlen & 0xFFFF)) return damaged("stored block length check failed");
            if (!in.bytes(len, out)) return damaged("unexpected end of data");
            if (out.size() > limit) return damaged("more data than the entry holds");
        } else if (type == 1) {
            // Built once on first use and then only read, so concurrent calls can share it. The
            // constant lengths form complete codes, so the results of build() need no check.
            static const auto fixed = [] {
                std::array<std::uint8_t, 288> l{};
                for (int i = 0; i < 144; ++i) l[i] = 8;
                for (int i = 144; i < 256; ++i) l[i] = 9;
                for (int i = 256; i < 280; ++i) l[i] = 7;
                for (int i = 280; i < 288; ++i) l[i] = 8;
                std::array<std::uint8_t, 32> d{};
                d.fill(5);
                std::pair<Huffman, Huffman> h;
                h.first.build(l.data(), l.size());
                h.second.build(d.data(), d.size());
                return h;
            }();
            if (auto st = codes(in, out, fixed.first, fixed.second, limit); !st) return fail(st.error());
        } else if (type == 2) {
            std::uint32_t hlit = 0, hdist = 0, hclen = 0;
            if (!in.bits(5, hlit) || !in.bits(5, hdist) || !in.bits(4, hclen)) return damaged("unexpected end of data");
            hlit += 257;
            hdist += 1;
            hclen += 4;
            if (hlit > 288 || hdist > 32) return damaged("too many length or distance codes");
            static constexpr std::array<std::uint8_t, 19> Order = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                   11, 4,  12, 3, 13, 2, 14, 1, 15};
            // Lengths that are not sent stay 0. With hclen 4 only symbols 16, 17, 18 and 0 can
            // have a code.
            std::array<std::uint8_t, 19> cl{};
            for (std::uint32_t i = 0; i < hclen; ++i) {
                std::uint32_t v = 0;
                if (!in.bits(3, v)) return damaged("unexpected end of data");
                cl[Order[i]] = static_cast<std::uint8_t>(v);
            }
            Huffman clh;
            if (!clh.build(cl.data(), cl.size())) return damaged("bad code length code");
            // Holds literal/length and distance lengths as one run, 288 + 32 at most, because a
            // repeat may cross from the first set into the second.
            std::array<std::uint8_t, 320> lengths{};
            std::uint32_t index = 0;
            while (index < hlit + hdist) {
                int sym = clh.decode(in);
                if (sym < 0) return damaged("bad code length");
                if (sym < 16) {
                    lengths[index++] = static_cast<std::uint8_t>(sym);
                    continue;
                }
                std::uint32_t repeat = 0, value = 0;
                if (sym == 16) {
                    if (index == 0) return damaged("repeat with no previous length");
                    value = lengths[index - 1];
                    if (!in.bits(2, repeat)) return damaged("unexpected end of data");
                    repeat += 3;
                } else if (sym == 17) {
                    if (!in.bits(3, repeat)) return damaged("unexpected end of data");
                    repeat += 3;
                } else {
                    if (!in.bits(7, repeat)) return damaged("unexpected end of data");
                    repeat += 11;
                }
                // Must come before the writes: it keeps index within the announced total and so
                // within the array.
                if (index + repeat > hlit + hdist) return damaged("too many code lengths");
                while (repeat--) lengths[index++] = static_cast<std::uint8_t>(value);
            }
            // Index 256 is always among the lengths read, as hlit is at least 257. Without that
            // symbol codes() could end only in an error.
            if (lengths[256] == 0) return damaged("no end-of-block code");
            if (!lit.build(lengths.data(), hlit) || !dist.build(lengths.data() + hlit, hdist))
                return damaged("bad literal/length or distance lengths");
            if (auto st = codes(in, out, lit, dist, limit); !st) return fail(st.error());
        } else {
            return damaged("invalid block type");
        }
    } while (!last);
    return out;
}

} // namespace tolvex::common
