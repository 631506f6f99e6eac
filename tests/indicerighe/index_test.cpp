// The word index of indicerighe from inside: the keyed hash against its
// reference vectors, the slot arithmetic in both its forms, the compact line
// lists on their edges, the count of CPUs that the run takes, and the routes
// that the index takes when words crowd together (a new key, then an ordered
// tree), with one worker or several, each against an ordered map.
#include "index_model.h"
#include "indicerighe/indice.h"
#include "indicerighe/rendering.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sched.h>

using namespace indicerighe;

namespace {

// SipHash-2-4 with the key 00 01 .. 0f over the messages 00 01 .. (n-1), for
// n from 0 to 63: the vectors published with the function.
constexpr std::uint64_t sipHashVectors[64] = {
    0x726fdb47dd0e0e31u, 0x74f839c593dc67fdu, 0x0d6c8009d9a94f5au, 0x85676696d7fb7e2du,
    0xcf2794e0277187b7u, 0x18765564cd99a68du, 0xcbc9466e58fee3ceu, 0xab0200f58b01d137u,
    0x93f5f5799a932462u, 0x9e0082df0ba9e4b0u, 0x7a5dbbc594ddb9f3u, 0xf4b32f46226bada7u,
    0x751e8fbc860ee5fbu, 0x14ea5627c0843d90u, 0xf723ca908e7af2eeu, 0xa129ca6149be45e5u,
    0x3f2acc7f57c29bdbu, 0x699ae9f52cbe4794u, 0x4bc1b3f0968dd39cu, 0xbb6dc91da77961bdu,
    0xbed65cf21aa2ee98u, 0xd0f2cbb02e3b67c7u, 0x93536795e3a33e88u, 0xa80c038ccd5ccec8u,
    0xb8ad50c6f649af94u, 0xbce192de8a85b8eau, 0x17d835b85bbb15f3u, 0x2f2e6163076bcfadu,
    0xde4daaaca71dc9a5u, 0xa6a2506687956571u, 0xad87a3535c49ef28u, 0x32d892fad841c342u,
    0x7127512f72f27cceu, 0xa7f32346f95978e3u, 0x12e0b01abb051238u, 0x15e034d40fa197aeu,
    0x314dffbe0815a3b4u, 0x027990f029623981u, 0xcadcd4e59ef40c4du, 0x9abfd8766a33735cu,
    0x0e3ea96b5304a7d0u, 0xad0c42d6fc585992u, 0x187306c89bc215a9u, 0xd4a60abcf3792b95u,
    0xf935451de4f21df2u, 0xa9538f0419755787u, 0xdb9acddff56ca510u, 0xd06c98cd5c0975ebu,
    0xe612a3cb9ecba951u, 0xc766e62cfcadaf96u, 0xee64435a9752fe72u, 0xa192d576b245165au,
    0x0a8787bf8ecb74b2u, 0x81b3e73d20b49b6fu, 0x7fa8220ba3b2eceau, 0x245731c13ca42499u,
    0xb78dbfaf3a8d83bdu, 0xea1ad565322a1a0bu, 0x60e61c23a3795013u, 0x6606d7e446282b93u,
    0x6ca4ecb15c5f91e1u, 0x9f626da15c9625f3u, 0xe51b38608ef25f57u, 0x958a324ceb064572u,
};

// The key of the vectors, 00 01 .. 0f.
constexpr HashKey vectorKey{0x0706050403020100u, 0x0f0e0d0c0b0a0908u};

// The message 00 01 .. (n-1) of the vectors, then bytes that the hash may
// read past it and must not count.
std::string vectorMessage(std::size_t n) {
  std::string message;
  for (std::size_t i = 0; i < n; ++i)
    message += static_cast<char>(i);
  message += "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF";
  return message;
}

TEST(WordHash, SipHashGivesTheReferenceVectors) {
  for (std::size_t n = 0; n < 64; ++n) {
    SCOPED_TRACE(n); // the message's length
    EXPECT_EQ(sipHash24(vectorKey, vectorMessage(n).data(), n), sipHashVectors[n]);
  }
}

// The words' form, with one round per 8 bytes and three to end: the values
// come from a second implementation of the rounds, written apart, that gives
// the vectors above with two and four. Lengths on each side of 8 bytes catch
// the two counts swapped or a round lost from either loop.
TEST(WordHash, FewerRoundsGiveTheSecondImplementationsValues) {
  const struct {
    std::size_t n;
    std::uint64_t hash;
  } cases[] = {
      {0, 0xabac0158050fc4dcu},  {1, 0xc9f49bf37d57ca93u},  {7, 0xd3927d989bb11140u},
      {8, 0x369095118d299a8eu},  {9, 0x25a48eb36c063de4u},  {15, 0xd320d86d2a519956u},
      {16, 0xcc4fdd1a7d908b66u}, {63, 0x9d199062b7bbb3a8u},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(sipHash13(vectorKey, vectorMessage(c.n).data(), c.n), c.hash);
  }
}

// The first table's hash of short words reads past a word into its padding:
// those bytes must not count, or a word would not be found from a copy of it
// with other bytes after it (a request's). Each byte of the word, and its
// length, must.
TEST(WordHash, ShortWordsCountTheirBytesAndNoOthers) {
  const HashKey key{0x0123456789abcdefu, 0xfedcba9876543210u};
  const auto hashOf = [&](std::string word, char after) {
    const std::size_t n = word.size();
    word.append(wordPadding, after);
    return shortWordHash(key, word.data(), n);
  };
  for (std::size_t n = 1; n <= shortWordBytes; ++n) {
    SCOPED_TRACE(n);
    const std::string word = vectorMessage(n).substr(0, n);
    const std::uint64_t hash = hashOf(word, '\0');
    EXPECT_EQ(hashOf(word, '\xFF'), hash);
    EXPECT_NE(hashOf(word + '\0', '\0'), hash);
    for (std::size_t i = 0; i < n; ++i) {
      std::string changed = word;
      changed[i] = static_cast<char>(changed[i] ^ 0x20);
      EXPECT_NE(hashOf(changed, '\0'), hash) << "byte " << i;
    }
  }
}

TEST(WordHash, EveryRunDrawsItsOwnKeys) {
  const auto a = drawHashKeys();
  const auto b = drawHashKeys();
  for (std::size_t i = 0; i < hashKeyCount; ++i) {
    EXPECT_FALSE(a[i].k0 == b[i].k0 && a[i].k1 == b[i].k1) << "key " << i;
    EXPECT_FALSE(a[i].k0 == 0 && a[i].k1 == 0) << "key " << i;
  }
}

TEST(WordHash, HighHalfOfTheProductInBothForms) {
  const struct {
    std::uint64_t a, b, high;
  } cases[] = {
      {0, 0xFFFFFFFFFFFFFFFFu, 0},
      {0xFFFFFFFFFFFFFFFFu, 0xFFFFFFFFFFFFFFFFu, 0xFFFFFFFFFFFFFFFEu},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0},
      {std::uint64_t{1} << 32, std::uint64_t{1} << 32, 1},
      {std::uint64_t{1} << 63, 2, 1},
      {0xFFFFFFFFFFFFFFFFu, 3, 2},
      {0x9E3779B97F4A7C15u, 1024, 0x278},
      {0x9E3779B97F4A7C15u, 1000003, 0x96e33},
      {0x123456789abcdef0u, 0xfedcba9876543210u, 0x121fa00ad77d7422u},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " * " << c.b);
    EXPECT_EQ(mulHighPortable(c.a, c.b), c.high);
    EXPECT_EQ(mulHigh(c.a, c.b), c.high);
  }
}

using indexmodel::lineNumbersOf;

/// A new entry for the one-letter word "x", made as the index makes one.
Voce &newEntry(EntryArena &entries) { return *entries.at(entries.add("x")); }

std::string rendered(std::span<const std::uint8_t> list) {
  std::string text(renderedListBytes(list), '?');
  EXPECT_EQ(writeList(text.data(), text.data() + text.size(), list), text.data() + text.size());
  return text;
}

TEST(LineList, EdgesOfTheGapEncoding) {
  constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  // Gaps just below and at each length of the encoding, from one byte to nine.
  std::vector<std::int64_t> boundaries = {1};
  for (int bits = 7; bits <= 56; bits += 7) {
    boundaries.push_back(boundaries.back() + (std::int64_t{1} << bits) - 1);
    boundaries.push_back(boundaries.back() + (std::int64_t{1} << bits));
  }
  const struct {
    const char *name;
    std::vector<std::int64_t> numbers;
    std::size_t bytes; // of gaps
  } cases[] = {
      {"one number", {7}, 1},
      {"repeats on one line are gaps of 0", {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, 12},
      {"still within the entry", {1, 2, 3, 4, 5, 6, 7, 8}, 8},
      {"one byte more than the entry holds", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 9},
      {"127 and 128", {127, 255, 256}, 1 + 2 + 1},
      {"every length of gap", boundaries, 0},
      {"the largest line number, alone", {largest}, 9},
      {"near the largest, a gap of all of it", {1, largest - 1, largest, largest}, 1 + 9 + 1 + 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EntryArena entries;
    LineListArena arena;
    Voce &voce = newEntry(entries);
    std::vector<std::int64_t> expected;
    for (const std::int64_t number : c.numbers) {
      voce.append(number, arena);
      expected.push_back(number);
      // The list reads back whole after every append, across every move.
      ASSERT_EQ(lineNumbersOf(voce), expected);
    }
    if (c.bytes > 0) {
      EXPECT_EQ(voce.lineList().size(), c.bytes);
    }
    EXPECT_EQ(rendered(voce.lineList()),
              console::formatValue(std::span<const std::int64_t>(expected)));
    EXPECT_EQ(voce.wordSize(), 1u);
    EXPECT_EQ(voce.parola(), "x");
  }
  EXPECT_EQ(rendered({}), "[]");
}

TEST(LineList, MillionsOfNumbersInAboutAByteEach) {
  // A word on every line of a file of three million lines, twice on every
  // tenth, and then lines far apart: the list passes through every size of
  // piece, up to mappings of its own that the system moves.
  EntryArena entries;
  LineListArena arena;
  Voce &voce = newEntry(entries);
  std::vector<std::int64_t> expected;
  std::int64_t line = 0;
  for (int i = 0; i < 3'000'000; ++i) {
    line += i % 10 == 0 ? 0 : 1;
    if (i % 100'000 == 0)
      line += 1'000'000'007;
    voce.append(line, arena);
    expected.push_back(line);
  }
  EXPECT_EQ(voce.lineList().size(), 3'000'000u + 30 * 4);
  const std::vector<std::int64_t> read = lineNumbersOf(voce);
  ASSERT_EQ(read.size(), expected.size());
  EXPECT_TRUE(read == expected);
  const std::string text = rendered(voce.lineList());
  EXPECT_TRUE(text == console::formatValue(std::span<const std::int64_t>(expected)))
      << "the rendered list differs from the console's";
}

/// The stretches of `list` as the report cuts a long list: at gap starts,
/// every `gapBytes` bytes or so, each stretch then added up on its own,
/// which gives the number before each and where each goes.
std::vector<StretchStart> measuredStretches(std::span<const std::uint8_t> list,
                                            std::size_t gapBytes) {
  std::vector<StretchStart> starts;
  cutAtGaps(list, gapBytes, starts);
  std::vector<StretchSum> sums;
  for (std::size_t k = 0; k + 1 < starts.size(); ++k)
    sums.push_back(
        sumStretch(list.data() + starts[k].gapOffset, list.data() + starts[k + 1].gapOffset));
  placeStretches(list, sums, starts);
  return starts;
}

/// Stretch `k` of `list`, as `starts` place it.
ElencoRighe stretchOf(std::span<const std::uint8_t> list, std::span<const StretchStart> starts,
                      std::size_t k) {
  return {list.subspan(starts[k].gapOffset, starts[k + 1].gapOffset - starts[k].gapOffset),
          starts[k].lineBefore};
}

TEST(LineList, StretchesRenderAsTheWholeList) {
  // Numbers with gaps of every kind, the digits carried over at the seams.
  EntryArena entries;
  LineListArena arena;
  Voce &voce = newEntry(entries);
  std::int64_t line = 0;
  for (int i = 0; i < 5000; ++i) {
    line += i % 3 == 0 ? 0 : (i % 7 == 0 ? 12345 : 1);
    voce.append(line + 9, arena);
  }
  const std::span<const std::uint8_t> list = voce.lineList();
  const std::string whole = rendered(list);
  constexpr std::size_t stretchSizes[] = {1, 2, 7, 999, 4999, 5000, 6000, 20000};
  for (const std::size_t gapBytes : stretchSizes) {
    SCOPED_TRACE(gapBytes);
    const std::vector<StretchStart> starts = measuredStretches(list, gapBytes);
    ASSERT_GE(starts.size(), 2u);
    EXPECT_EQ(starts.back().gapOffset, list.size());
    EXPECT_EQ(starts.back().outOffset, whole.size()); // from the "[" to the "]"
    std::string stretches(whole.size(), '?');
    // Each stretch on its own, the last first, into just its bytes.
    const std::size_t count = starts.size() - 1;
    for (std::size_t k = count; k-- > 0;) {
      char *const end = stretches.data() + starts[k + 1].outOffset;
      EXPECT_EQ(console::formatListPieceTo({stretches.data() + starts[k].outOffset, end},
                                           stretchOf(list, starts, k), pieceAt(k, count)),
                end);
    }
    EXPECT_TRUE(stretches == whole) << "the stretches differ from the whole list";
  }
}

/// The gaps of `numbers`, ascending from 0, as a list holds them.
std::vector<std::uint8_t> gapsOf(const std::vector<std::uint64_t> &numbers) {
  std::vector<std::uint8_t> gaps(9 * numbers.size());
  std::uint8_t *out = gaps.data();
  std::uint64_t last = 0;
  for (const std::uint64_t number : numbers) {
    out = writeGap(out, number - last);
    last = number;
  }
  gaps.resize(static_cast<std::size_t>(out - gaps.data()));
  return gaps;
}

/// `numbers` each followed by a blank, by std::to_chars.
std::string numbersByToChars(std::span<const std::uint64_t> numbers) {
  std::string text;
  for (const std::uint64_t number : numbers) {
    char digits[20];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
    text += ' ';
  }
  return text;
}

/// Runs of numbers a gap of 1 or 0 apart, and of numbers with gaps of every
/// length of the encoding, where the count of digits changes and where the
/// gaps' bytes fall on or across the edges of 8-byte blocks.
std::vector<std::pair<std::string, std::vector<std::uint64_t>>> numbersAtTheEdges() {
  std::vector<std::pair<std::string, std::vector<std::uint64_t>>> lists;
  constexpr std::uint64_t largest = std::numeric_limits<std::int64_t>::max();
  // Across each power of ten, from 10 to 10^18, runs from 1 to 17 below it,
  // so that it falls at each place of a block.
  for (std::uint64_t below = 1; below <= 17; ++below) {
    std::vector<std::uint64_t> powersCrossed;
    for (std::uint64_t power = 10; power <= 1'000'000'000'000'000'000u; power *= 10)
      for (std::uint64_t n = power > below ? power - below : 1; n < power + 20; ++n)
        powersCrossed.push_back(n);
    std::string name = "every power of ten, gaps of 1 from ";
    name += std::to_string(below);
    name += " below";
    lists.push_back({name, powersCrossed});
  }
  // Lists that end in a block of one-byte gaps, or just after one.
  for (std::uint64_t count = 1; count <= 20; ++count) {
    std::vector<std::uint64_t> run;
    for (std::uint64_t n = 1000; n < 1000 + count; ++n)
      run.push_back(n);
    std::string name = std::to_string(count);
    name += " numbers of four digits";
    lists.push_back({name, run});
  }
  std::vector<std::uint64_t> repeats;
  for (std::uint64_t power = 10; power <= 1'000'000'000'000'000'000u; power *= 10)
    for (std::uint64_t n = power - 9; n < power + 9; ++n)
      for (std::uint64_t k = 0; k < 1 + n % 3; ++k)
        repeats.push_back(n);
  lists.push_back({"every power of ten, gaps of 0 and 1", repeats});
  std::vector<std::uint64_t> top;
  for (std::uint64_t n = largest - 40; n < largest; ++n)
    top.push_back(n);
  top.push_back(largest);
  top.push_back(largest);
  lists.push_back({"up to 2^63 - 1", top});
  std::vector<std::uint64_t> nineDigits;
  for (std::uint64_t n = 99'999'900; n < 100'000'300; n += 1 + n % 2)
    nineDigits.push_back(n);
  lists.push_back({"8 and 9 digits", nineDigits});
  // Gaps of one to four bytes in every order, from a fixed seed.
  std::uint64_t seed = 0x9E3779B97F4A7C15u;
  std::uint64_t n = 0;
  std::vector<std::uint64_t> mixed;
  for (int i = 0; i < 20'000; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    const std::uint64_t draw = seed >> 33;
    const std::uint64_t lengths[] = {1, 1, 1, 1, 128, 128, 16'384, 2'097'152};
    n += draw % 4 == 0 ? 0 : draw % lengths[(draw >> 8) % 8];
    mixed.push_back(n);
  }
  lists.push_back({"gaps of one to four bytes", mixed});
  return lists;
}

TEST(LineList, NumbersAtTheEdgesRenderAsToCharsWritesThem) {
  for (const auto &[name, numbers] : numbersAtTheEdges()) {
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> list = gapsOf(numbers);
    std::string expected = "[";
    expected += numbersByToChars(numbers);
    expected.back() = ']';
    ASSERT_EQ(renderedListBytes(list), expected.size());
    // With no byte to spare after the list, and then with room to spare,
    // which the writing may take but whose bytes past the list stay as they
    // were once the list is written.
    EXPECT_EQ(rendered(list), expected);
    std::string roomy(expected.size() + 64, '#');
    EXPECT_EQ(writeList(roomy.data(), roomy.data() + roomy.size(), list),
              roomy.data() + expected.size());
    EXPECT_EQ(roomy.substr(0, expected.size()), expected);
    // The bytes past `limit` are never the writing's.
    std::string bounded(expected.size() + 16, '#');
    writeList(bounded.data(), bounded.data() + expected.size(), list);
    EXPECT_EQ(bounded.substr(expected.size()), std::string(16, '#'));
  }
}

TEST(LineList, StretchesStartingAnywhereRenderAsTheWholeList) {
  for (const auto &[name, numbers] : numbersAtTheEdges()) {
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> list = gapsOf(numbers);
    // The list's text, and where each number's piece begins in it: the
    // first's at the "[", each other's at the blank before it.
    std::string whole = "[" + numbersByToChars(numbers);
    whole.back() = ']';
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i + 1 < whole.size(); ++i)
      if (i == 0 || whole[i] == ' ')
        offsets.push_back(i);
    constexpr std::size_t stretchSizes[] = {1, 3, 7, 8, 9, 16, 17, 100};
    for (const std::size_t size : stretchSizes) {
      SCOPED_TRACE(size);
      const std::vector<StretchStart> starts = measuredStretches(list, size);
      for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
        // The index of the stretch's first number: a gap ends at each byte
        // below 0x80.
        const auto first = static_cast<std::size_t>(std::count_if(
            list.begin(), list.begin() + static_cast<std::ptrdiff_t>(starts[k].gapOffset),
            [](std::uint8_t byte) { return byte < 0x80; }));
        ASSERT_EQ(starts[k].lineBefore, first == 0 ? 0 : numbers[first - 1]);
        ASSERT_EQ(starts[k].outOffset, offsets[first]);
        // Each stretch into just its bytes, and then with room to spare.
        const std::size_t bytes = starts[k + 1].outOffset - starts[k].outOffset;
        const std::string expected = whole.substr(starts[k].outOffset, bytes);
        for (const std::size_t spare : {std::size_t{0}, std::size_t{32}}) {
          std::string out(bytes + spare, '#');
          EXPECT_EQ(console::formatListPieceTo(out, stretchOf(list, starts, k),
                                               pieceAt(k, starts.size() - 1)),
                    out.data() + bytes);
          ASSERT_EQ(out.substr(0, bytes), expected) << "stretch " << k << ", spare " << spare;
        }
      }
      EXPECT_EQ(starts.back().gapOffset, list.size());
      EXPECT_EQ(starts.back().lineBefore, numbers.back());
      EXPECT_EQ(starts.back().outOffset, whole.size());
    }
  }
}

TEST(LineList, PiecesLeftAreTakenAgainByOtherLists) {
  // Lists that grow one after another through the same sizes take the
  // pieces that the ones before them left, and each keeps its own numbers.
  EntryArena entries;
  LineListArena arena;
  std::vector<Voce *> voci;
  for (int k = 0; k < 50; ++k)
    voci.push_back(&newEntry(entries));
  for (std::size_t k = 0; k < voci.size(); ++k)
    for (std::int64_t line = 1; line <= 3000; ++line)
      voci[k]->append(line * static_cast<std::int64_t>(k + 1), arena);
  for (std::size_t k = 0; k < voci.size(); ++k) {
    SCOPED_TRACE(k);
    const std::vector<std::int64_t> numbers = lineNumbersOf(*voci[k]);
    ASSERT_EQ(numbers.size(), 3000u);
    for (std::size_t i = 0; i < numbers.size(); ++i)
      ASSERT_EQ(numbers[i], static_cast<std::int64_t>((i + 1) * (k + 1)));
  }
}

TEST(Processors, QuotaOfTheCgroupAndTheOnesAboveIt) {
  std::string name = "indicerighe-cgroup-";
  name += std::to_string(::getpid());
  const std::filesystem::path root = std::filesystem::temp_directory_path() / name;
  const std::string v2 = root.string() + "/unified";
  const std::string v1 = root.string() + "/cpu,cpuacct";
  const auto write = [&](const std::string &directory, const char *file, const char *text) {
    std::filesystem::create_directories(directory);
    std::ofstream(directory + "/" + file) << text;
  };
  const auto writeV1 = [&](const std::string &cgroup, const char *quota, const char *period) {
    write(v1 + cgroup, "cpu.cfs_quota_us", quota);
    write(v1 + cgroup, "cpu.cfs_period_us", period);
  };
  write(v2, "cpu.max", "max 100000\n");
  write(v2 + "/a", "cpu.max", "250000 100000\n");
  write(v2 + "/a/b", "cpu.max", "max 100000\n");
  write(v2 + "/a/b/c", "cpu.max", "100000 50000\n");
  write(v2 + "/d", "cpu.max", "50000 100000\n");
  write(v2 + "/e", "cpu.max", "not a quota\n");
  writeV1("", "-1\n", "100000\n");
  writeV1("/f", "300000\n", "100000\n");
  writeV1("/f/g", "-1\n", "100000\n");
  writeV1("/f/g/h", "150000\n", "100000\n");
  writeV1("/i", "100000\n", "0\n");
  write(v1 + "/j", "cpu.cfs_quota_us", "100000\n"); // and no period
  // Each hierarchy mounted where the test made it, the version 1 one as
  // the cgroup /f would be in a container.
  const std::string mountV2 = "30 1 0:26 / " + v2 + " rw,nosuid - cgroup2 cgroup2 rw\n";
  const std::string mountV1 = "31 1 0:27 / " + v1 + " rw - cgroup cgroup rw,cpu,cpuacct\n";
  const std::string mountV1AtF =
      "31 1 0:27 /f " + v1 + "/f rw shared:9 - cgroup cgroup rw,cpuacct,cpu\n";
  const std::string otherMounts = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                  "32 1 0:28 / /memoria rw - cgroup cgroup rw,memory\n";
  const struct {
    std::string cgroups; // what /proc/self/cgroup holds
    std::string mountinfo;
    std::size_t cpus;
  } cases[] = {
      {"0::/\n", mountV2, 0},
      {"0::/a/b\n", mountV2, 3},                                     // the quota above it
      {"0::/a/b/c\n", mountV2 + otherMounts, 2},                     // its own, under the one above
      {"12:cpu,cpuacct:/x\n1:name=systemd:/y\n0::/d\n", mountV2, 1}, // half a CPU rounds up
      {"0::/e\n", mountV2, 0},
      {"0::/manca\n", mountV2, 0},
      {"0::/a\n", otherMounts, 0}, // version 2 not mounted
      {"4:memory:/a\n", mountV2 + otherMounts, 0},
      {"", mountV2, 0},
      {"3:cpu,cpuacct:/\n0::/\n", mountV1 + mountV2, 0},
      {"3:cpu,cpuacct:/f/g\n", otherMounts + mountV1, 3},      // the quota above it
      {"3:cpuacct,cpu:/f/g/h\n", mountV1, 2},                  // its own, under the one above
      {"3:cpu,cpuacct:/f/g/h\n0::/d\n", mountV1 + mountV2, 1}, // the two versions' least
      {"3:cpu,cpuacct:/f/g/h\n", mountV1AtF, 2},               // the mount's root is /f
      {"3:cpu,cpuacct:/i\n", mountV1, 0},                      // no period
      {"3:cpu,cpuacct:/j\n", mountV1, 0},
      {"3:cpuacct:/f/g/h\n", mountV1, 0}, // not the cpu controller
      {"3:cpu,cpuacct:/f/g/h\n", otherMounts, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cgroups + c.mountinfo);
    EXPECT_EQ(cpusAllowedByQuota(c.cgroups, c.mountinfo), c.cpus);
  }
  std::filesystem::remove_all(root);
}

TEST(Processors, TheAffinityMaskSetsTheCount) {
  cpu_set_t original;
  ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
  const std::size_t all = static_cast<std::size_t>(CPU_COUNT(&original));
  const std::size_t quota = cpusAllowedByQuota(readSystemFile("/proc/self/cgroup"),
                                               readSystemFile("/proc/self/mountinfo"));
  for (const std::size_t wanted : {std::size_t{1}, std::size_t{2}, all}) {
    if (wanted > all)
      continue;
    SCOPED_TRACE(wanted);
    cpu_set_t cpuSet;
    CPU_ZERO(&cpuSet);
    for (std::size_t cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < wanted; ++cpu)
      if (CPU_ISSET(cpu, &original)) {
        CPU_SET(cpu, &cpuSet);
        ++taken;
      }
    ASSERT_EQ(::sched_setaffinity(0, sizeof cpuSet, &cpuSet), 0);
    EXPECT_EQ(usableCpus(), quota == 0 ? wanted : std::min(wanted, quota));
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof original, &original), 0);
}

using indexmodel::Model;

TEST(WordIndexModel, TheIndexOfATextAsTheRulesGiveIt) {
  // Blanks and tabs of every length between words, an empty line, a word
  // twice on one line, a prefix before the longer word, bytes past 0x7F after
  // every ASCII byte, and a last line without its line end.
  const std::string text = "b a\tb  \n\n ab b\xC3\xA0 a\n\xC3\xA0\tb";
  const indexmodel::TextModel model(text);
  EXPECT_EQ(model.report(), "a: [1 3]\nab: [3]\nb: [1 1 4]\nb\xC3\xA0: [3]\n\xC3\xA0: [4]\n");
  const struct {
    std::string_view word;
    std::optional<std::vector<std::int64_t>> lines; // none: not in the text
  } lookUps[] = {
      {"b", std::vector<std::int64_t>{1, 1, 4}},
      {"a", std::vector<std::int64_t>{1, 3}},
      {"\xC3\xA0", std::vector<std::int64_t>{4}},
      {"", std::nullopt},
      {"ba", std::nullopt},
      {"\xC3", std::nullopt},
      {"a ", std::nullopt},
  };
  for (const auto &lookUp : lookUps) {
    SCOPED_TRACE(lookUp.word);
    const auto lines = model.linesOf(lookUp.word);
    ASSERT_EQ(lines.has_value(), lookUp.lines.has_value());
    if (lines.has_value()) {
      EXPECT_EQ(std::vector<std::int64_t>(lines->begin(), lines->end()), *lookUp.lines);
    }
  }
  EXPECT_EQ(indexmodel::TextModel("").report(), "");
  EXPECT_EQ(indexmodel::TextModel("\n \n").report(), "");
}

/// Indexes `text` through the program's own reading, with `workers`
/// workers (none: the calling thread alone), then checks look-ups of every
/// word and of some absent ones, and the report's bytes, against `model`.
/// Returns whether a part of the index ended in the tree.
bool checkIndex(const WordHash &hash, std::size_t maxProbe, std::size_t workers,
                const std::string &text, const Model &model) {
  std::FILE *file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
  std::fflush(file);
  std::rewind(file);
  WorkerTeam team(workers);
  Indice index(hash, std::max<std::size_t>(team.size(), 1), maxProbe);
  indicizza(fileno(file), index, team);
  std::fclose(file);

  std::vector<std::string_view> asked = {"", "assente", "w1y", "w6000"};
  for (const auto &entry : model)
    asked.push_back(entry.first);
  EXPECT_EQ(indexmodel::lookUpDifferences(index, model, asked), "");

  bool inTree = false;
  for (std::size_t part = 0; part < index.partCount(); ++part)
    inTree |= index.part(part).inTree();
  const std::string report = indexmodel::reportOf(std::move(index), team);
  const std::string expected = indexmodel::reportOf(model);
  EXPECT_EQ(report.size(), expected.size());
  EXPECT_TRUE(report == expected) << "the report differs from the model's";
  return inTree;
}

TEST(WordIndex, EveryRouteGivesTheSameIndex) {
  // Words of every length up to 20 bytes, several to a line, most of them
  // more than once, and one on every line, whose report line is long.
  std::string text;
  Model model;
  std::uint64_t state = 7;
  for (std::int64_t line = 1; line <= 12000; ++line) {
    for (int k = 0; k < 5; ++k) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      const auto n = static_cast<std::size_t>(state >> 40); // 24 bits
      std::string word = "w";
      word += std::to_string(n % 6000);
      word.append(n % 12, 'x');
      text += word;
      text += ' ';
      model[word].push_back(line);
    }
    text += "ogni\n";
    model["ogni"].push_back(line);
  }
  const struct {
    const char *name;
    bool degenerate;
    std::size_t maxProbe;
    std::size_t pageSize; // 0: the system's
    bool inTree;
  } routes[] = {
      {"keyed hash, the usual bound", false, WordTable::defaultMaxProbe, 0, false},
      {"keyed hash, new keys at once, then the tree", false, 0, 0, true},
      {"one value for every word", true, WordTable::defaultMaxProbe, 0, true},
      {"one value for every word, a bound of one probe", true, 1, 0, true},
      {"pages taken to be 64 KiB", false, WordTable::defaultMaxProbe, 65536, false},
  };
  // The fuzz target's model, made from the text alone, gives the same.
  EXPECT_EQ(indexmodel::TextModel(text).report(), indexmodel::reportOf(model));
  constexpr std::size_t workerCounts[] = {0, 1, 3};
  for (const auto &route : routes)
    for (const std::size_t workers : workerCounts) {
      SCOPED_TRACE(std::string(route.name) + ", workers " + std::to_string(workers));
      assumePageSize(route.pageSize);
      const bool inTree =
          route.degenerate
              ? checkIndex(WordHash::oneValue(), route.maxProbe, workers, text, model)
              : checkIndex(WordHash(drawHashKeys()), route.maxProbe, workers, text, model);
      assumePageSize(0);
      EXPECT_EQ(inTree, route.inTree);
    }
}

// The calling thread alone enters words where the scanner holds them, and
// copies those that end too near the end of what it holds to be read past:
// lines that fill its buffer exactly, each ending with a word of another
// length, empty lines, and a last line that the end of the file ends.
TEST(WordIndex, WordsAtTheEndOfWhatTheScannerHolds) {
  std::string text;
  Model model;
  std::int64_t line = 0;
  const auto addLine = [&](std::size_t bytes, const std::string &last) {
    ++line;
    std::string head = "a";
    head.append(bytes - last.size() - 3, 'b'); // "a", the b's, a blank, the word, the line feed
    text += head + ' ' + last + '\n';
    model[head].push_back(line);
    model[last].push_back(line);
  };
  for (std::size_t n = 1; n <= 20; ++n) {
    addLine(4096, std::string(n, static_cast<char>('c' + n % 20)));
    addLine(4 + n % 3 + n, "z");
    text += '\n';
    ++line;
  }
  text += "ultima";
  model["ultima"].push_back(line + 1);
  checkIndex(WordHash(drawHashKeys()), WordTable::defaultMaxProbe, 0, text, model);
}

TEST(WordIndex, ManyLongLinesAmongShortOnes) {
  // Thirty words on nearly every one of 40,000 lines, each making a report
  // line of some 200 KB, more than a range ahead of the writer has room
  // for, and more of them than the room for long lines ahead holds, spread
  // among short lines across the ranges.
  std::string text;
  Model model;
  for (std::int64_t line = 1; line <= 40000; ++line) {
    for (int k = 0; k < 30; ++k) {
      if ((line + k) % 97 == 0)
        continue;
      std::string word = "m";
      word += std::to_string(k * 7919 % 1000);
      text += word;
      text += ' ';
      model[word].push_back(line);
    }
    std::string rare = "r";
    rare += std::to_string(line % 9000);
    text += rare;
    text += '\n';
    model[rare].push_back(line);
  }
  // And the calling thread alone, whose long lines go through one region
  // that grows to the longest.
  for (const std::size_t workers : {std::size_t{0}, std::size_t{2}, std::size_t{8}}) {
    SCOPED_TRACE(workers);
    checkIndex(WordHash(drawHashKeys()), WordTable::defaultMaxProbe, workers, text, model);
  }
}

} // namespace
