// The word index of indicerighe from inside: the keyed hash against its
// reference vectors, the slot arithmetic in both its forms, and the routes
// that the index takes when words crowd together (a new key, then an ordered
// tree), each against an ordered map.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The program's own source, with its main out of the way of the test's.
#define main indicerigheMain
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include "indicerighe/indicerighe.cpp"
#pragma GCC diagnostic pop
#undef main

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

TEST(WordHash, SipHashGivesTheReferenceVectors) {
  const HashKey key{0x0706050403020100u, 0x0f0e0d0c0b0a0908u};
  for (std::size_t n = 0; n < 64; ++n) {
    SCOPED_TRACE(n); // the message's length
    // The bytes after the message, which the hash may read, must not count.
    std::string message;
    for (std::size_t i = 0; i < n; ++i)
      message += static_cast<char>(i);
    message += "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF";
    EXPECT_EQ(sipHash24(key, message.data(), n), sipHashVectors[n]);
  }
}

TEST(WordHash, EveryRunDrawsItsOwnKeys) {
  const auto a = drawHashKeys();
  const auto b = drawHashKeys();
  for (std::size_t i = 0; i < numeroChiavi; ++i) {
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

/// The words of a text, line by line, with their line numbers.
using Model = std::map<std::string, std::vector<std::int64_t>>;

std::vector<std::int64_t> lineList(const Voce &voce) {
  std::vector<std::span<const std::int64_t>> pieces;
  voce.righe(pieces);
  std::vector<std::int64_t> list;
  for (const auto piece : pieces)
    list.insert(list.end(), piece.begin(), piece.end());
  return list;
}

/// Indexes `text` through the program's own reading, then checks look-ups
/// of every word and of some absent ones, and the sorted report, against
/// `model`. Returns whether the index ended in the tree.
template <typename Hash>
bool checkIndex(Hash hash, std::size_t maxProbe, const std::string &text, const Model &model) {
  std::FILE *file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
  std::fflush(file);
  std::rewind(file);
  Indice<Hash> index(hash, maxProbe);
  indicizza(fileno(file), index);
  std::fclose(file);

  for (const auto &[word, lines] : model) {
    const Voce *voce = index.cerca(word);
    EXPECT_NE(voce, nullptr) << word;
    if (voce != nullptr) {
      EXPECT_EQ(lineList(*voce), lines) << word;
    }
  }
  for (const std::string absent : {"", "assente", "w1y", "w6000"})
    EXPECT_EQ(index.cerca(absent), nullptr) << absent;

  const bool inTree = index.nellAlbero();
  const std::span<Chiave> list = index.lasciaVoci();
  ordina(list);
  EXPECT_EQ(list.size(), model.size());
  auto expected = model.begin();
  for (std::size_t i = 0; i < list.size() && expected != model.end(); ++i, ++expected) {
    EXPECT_EQ(list[i].second->parola(), expected->first);
    EXPECT_EQ(lineList(*list[i].second), expected->second) << expected->first;
  }
  return inTree;
}

TEST(WordIndex, EveryRouteGivesTheSameIndex) {
  // Words of every length up to 20 bytes, several to a line, most of them
  // more than once.
  std::string text;
  Model model;
  std::uint64_t state = 7;
  for (std::int64_t line = 1; line <= 3000; ++line) {
    for (int k = 0; k < 5; ++k) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      const std::uint64_t n = state >> 40;
      std::string word = "w";
      word += std::to_string(n % 6000);
      word.append(n % 12, 'x');
      text += word + " ";
      model[word].push_back(line);
    }
    text += "\n";
  }
  const struct {
    const char *name;
    bool degenerate;
    std::size_t maxProbe;
    bool inTree;
  } routes[] = {
      {"keyed hash, the usual bound", false, Indice<KeyedHash>::maxProbeUsuale, false},
      {"keyed hash, new keys at once, then the tree", false, 0, true},
      {"one value for every word", true, Indice<DegenerateHash>::maxProbeUsuale, true},
      {"one value for every word, a bound of one probe", true, 1, true},
  };
  for (const auto &route : routes) {
    SCOPED_TRACE(route.name);
    const bool inTree = route.degenerate
                            ? checkIndex(DegenerateHash{}, route.maxProbe, text, model)
                            : checkIndex(KeyedHash{drawHashKeys()}, route.maxProbe, text, model);
    EXPECT_EQ(inTree, route.inTree);
  }
}

} // namespace
