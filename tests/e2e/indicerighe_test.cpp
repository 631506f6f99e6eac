/*
 * Runs the program under test as a child process on text files and compares its whole standard
 * output, byte for byte, with a text built here. That output is a RICERCHE part, with one answer
 * to each request read from standard input, then a TESTO part listing each word of the file in
 * byte order with the line numbers where it stands. Most tests pass a text and requests through
 * runOnText; those that need an unusual stdin, stdout, argument list or working directory fill in
 * e2e::Options themselves. Large inputs are generated together with the answer they should give,
 * so text and expectation must be changed in step.
 */
#include "checks.h"
#include "runner.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using e2e::expectCleanEnd;
namespace example = e2e::indexExample;

/// Runs the program on a file holding `text`, with `requests` on stdin.
e2e::Result runOnText(std::string_view text, std::string requests) {
  // The directory must outlive the child: e2e::run returns only once the child has been reaped,
  // and the destructor deletes the file after that.
  const e2e::TempDir dir;
  return e2e::run(PROGRAM, {dir.write("testo.txt", text)}, std::move(requests));
}

TEST(Indicerighe, ExampleWhateverTheLayoutOfTheRequests) {
  const std::string expected = std::string(example::answers) + std::string(example::report);
  const struct {
    std::string_view name;
    std::string requests;
  } layouts[] = {
      {"a request to a line", std::string(example::requests)},
      {"all on one line", "? cane ? topo cerca il\n"},
      {"a token to a line", "?\ncane\n?\ntopo\ncerca\nil\n"},
  };
  for (const auto &layout : layouts) {
    SCOPED_TRACE(layout.name);
    const e2e::Result r = runOnText(example::text, layout.requests);
    EXPECT_OUTPUT(r.out, expected);
    expectCleanEnd(r);
  }
}

// `text` becomes the file, `requests` goes to stdin and `expected` is all of stdout. These are
// strings rather than views because some cases join pieces at run time and one holds NUL bytes.
struct Case {
  std::string_view name;
  std::string text;
  std::string requests;
  std::string expected;
};

void runCases(std::initializer_list<Case> cases) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const e2e::Result r = runOnText(c.text, c.requests);
    EXPECT_OUTPUT(r.out, c.expected);
    expectCleanEnd(r);
  }
}

TEST(Indicerighe, LinesAreCountedAndWordsTakenAsTheyStand) {
  runCases({
      {"empty file", "", "? cane\n", "RICERCHE\nparola: cane\nrighe []\nTESTO\n"},
      {"blank lines only", "\n\n \t \n\n", "? cane\n", "RICERCHE\nparola: cane\nrighe []\nTESTO\n"},
      {"word after four empty lines", "\n\n\n\ncane\n", "? cane\n",
       "RICERCHE\nparola: cane\nrighe [5]\nTESTO\ncane: [5]\n"},
      {"last line without line end", "uno\n\ndue", "", "RICERCHE\nTESTO\ndue: [3]\nuno: [1]\n"},
      {"repeated on one line", "x\ny\nz\na a a\n", "? a\n",
       "RICERCHE\nparola: a\nrighe [4 4 4]\nTESTO\na: [4 4 4]\nx: [1]\ny: [2]\nz: [3]\n"},
      {"case, punctuation, then bytes from 0x80",
       "cane, Cane cane\ncane. CANE cane\nciTt\xC3\xA0 citta citt\xC3\xA0 citt\xC3\xA0, "
       "\xC3\xA9tica Zeta\n",
       "? Cane\n? cane\n? CANE\n? cane;\n? citt\xC3\xA0\n",
       "RICERCHE\n"
       "parola: Cane\nrighe [1]\n"
       "parola: cane\nrighe [1 2]\n"
       "parola: CANE\nrighe [2]\n"
       "parola: cane;\nrighe []\n"
       "parola: citt\xC3\xA0\nrighe [3]\n"
       "TESTO\n"
       "CANE: [2]\nCane: [1]\nZeta: [3]\ncane: [1 2]\ncane,: [1]\ncane.: [2]\nciTt\xC3\xA0: [3]\n"
       "citta: [3]\ncitt\xC3\xA0: [3]\ncitt\xC3\xA0,: [3]\n\xC3\xA9tica: [3]\n"},
      {"separators beyond ASCII",
       "uno\xC2\xA0"
       "due\xE3\x80\x80tre\tquattro\n",
       "", "RICERCHE\nTESTO\ndue: [1]\nquattro: [1]\ntre: [1]\nuno: [1]\n"},
      {"pattern characters in words", "100% %s %d\n%v\n", "? %s\n? 100%\n",
       "RICERCHE\nparola: %s\nrighe [1]\nparola: 100%\nrighe [1]\n"
       "TESTO\n%d: [1]\n%s: [1]\n%v: [2]\n100%: [1]\n"},
      // The query's byte E9 arrives as EF BF BD, so it never meets the word.
      {"invalid byte in a word", "caf\xE9 caff\xC3\xA8\n", "? caf\xE9\n? caff\xC3\xA8\n",
       "RICERCHE\nparola: caf\xEF\xBF\xBD\nrighe []\nparola: caff\xC3\xA8\nrighe [1]\n"
       "TESTO\ncaff\xC3\xA8: [1]\ncaf\xE9: [1]\n"},
      // Words that begin with the same 8 bytes, or that differ only by a
      // trailing NUL, are told apart by their length and their later bytes.
      {"alike in their first bytes",
       "abcdefghij abcdefgh abcdefghi\n" + std::string("a\0b a\0 a\n", 9) +
           "abcdefghijklmnopqrstuvwxyz0 abcdefghijklmnopqrstuvwxyz1\n",
       "? abcdefghi\n? abcdefghX\n? abcdefghijklmnopqrstuvwxyz1\n",
       "RICERCHE\nparola: abcdefghi\nrighe [1]\nparola: abcdefghX\nrighe []\n"
       "parola: abcdefghijklmnopqrstuvwxyz1\nrighe [3]\n"
       "TESTO\na: [2]\n" +
           std::string("a\0: [2]\na\0b: [2]\n", 17) +
           "abcdefgh: [1]\nabcdefghi: [1]\nabcdefghij: [1]\n"
           "abcdefghijklmnopqrstuvwxyz0: [3]\nabcdefghijklmnopqrstuvwxyz1: [3]\n"},
  });
}

/// One line of 30,000 words, more than the program takes in at a time,
/// between two short ones.
TEST(Indicerighe, OneLineOfManyWords) {
  std::string testo = "prima\n";
  std::string due = "[";
  for (int k = 0; k < 15000; ++k) {
    testo += k == 0 ? "x y" : " x y";
    due += k == 0 ? "2" : " 2";
  }
  due += "]";
  testo += "\nultima\n";
  const e2e::Result r = runOnText(testo, "");
  EXPECT_OUTPUT(r.out,
                "RICERCHE\nTESTO\nprima: [1]\nultima: [3]\nx: " + due + "\ny: " + due + "\n");
  expectCleanEnd(r);
}

/// A word on every line, some lines more than once: its list grows far past
/// every size at which a list is kept in a new way.
TEST(Indicerighe, AVeryLongLineList) {
  constexpr std::int64_t righe = 300000;
  std::string testo;
  std::string lista = "[";
  for (std::int64_t n = 1; n <= righe; ++n) {
    const int volte = n % 7 == 0 ? 3 : 1;
    for (int v = 0; v < volte; ++v) {
      testo += v == 0 ? "x" : " x";
      // A size above 1 means that a number already follows the bracket, so a separator is due.
      if (lista.size() > 1)
        lista += ' ';
      lista += std::to_string(n);
    }
    testo += n % 1000 == 0 ? " altra\n" : "\n";
  }
  lista += "]";
  std::string altra = "[";
  // These are the lines that got " altra" above, 1000 to 300000, 300 numbers; the step must match
  // the `n % 1000` there.
  for (std::int64_t n = 1000; n <= righe; n += 1000) {
    if (n > 1000)
      altra += ' ';
    altra += std::to_string(n);
  }
  altra += "]";

  // Looking x up makes its long list appear twice in the output, once as an answer and once in the
  // index.
  const e2e::Result r = runOnText(testo, "? x\n");
  const std::string atteso =
      "RICERCHE\nparola: x\nrighe " + lista + "\nTESTO\naltra: " + altra + "\nx: " + lista + "\n";
  EXPECT_OUTPUT(r.out, atteso);
  expectCleanEnd(r);
}

TEST(Indicerighe, RequestsAreTokenPairsAndOnlyTheOneByteQuestionMarkLooksUp) {
  // The question mark is itself a word of the text, so the request "? ?" has something to find. In
  // the report it comes before the letters, as its byte is lower.
  const std::string testo = "cane ? gatto\n";
  const std::string rapporto = "TESTO\n?: [1]\ncane: [1]\ngatto: [1]\n";
  const struct {
    std::string requests;
    std::string answers;
  } cases[] = {
      {"?? cane\n", "richiesta non valida: ?? cane\n"},
      {"x cane\n", "richiesta non valida: x cane\n"},
      {"! cane\n", "richiesta non valida: ! cane\n"},
      {"?x cane\n", "richiesta non valida: ?x cane\n"},
      {"? ?\n", "parola: ?\nrighe [1]\n"},
      {"? cane ? topo\n", "parola: cane\nrighe [1]\nparola: topo\nrighe []\n"},
      {"?\n\ngatto", "parola: gatto\nrighe [1]\n"},
      {"? cane ?", "parola: cane\nrighe [1]\n"}, // the lone last token gets no answer
      {"? cane x", "parola: cane\nrighe [1]\n"},
      {"x y ? topo ? topo\n",
       "richiesta non valida: x y\nparola: topo\nrighe []\nparola: topo\nrighe []\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("requests " + e2e::quoted(c.requests));
    const e2e::Result r = runOnText(testo, c.requests);
    EXPECT_OUTPUT(r.out, "RICERCHE\n" + c.answers + rapporto);
    expectCleanEnd(r);
  }
}

TEST(Indicerighe, StandardInputEmptyClosedOrUnreadable) {
  const e2e::TempDir dir;
  const std::string testo = dir.write("testo.txt", example::text);
  // Every read of a directory fails: the loop stops at the first failure.
  const struct {
    std::string_view name;
    e2e::Input input;
    // Used by the runner for Input::file alone; the other kinds leave it empty.
    std::string path;
  } stdins[] = {
      {"empty", e2e::Input::bytes, ""},
      {"closed", e2e::Input::closed, ""},
      {"a directory", e2e::Input::file, dir.path()},
  };
  for (const auto &in : stdins) {
    SCOPED_TRACE("stdin " + std::string(in.name));
    e2e::Options options;
    options.args = {testo};
    options.input = in.input;
    options.stdinPath = in.path;
    const e2e::Result r = e2e::run(PROGRAM, options);
    // With no request to be read, the report follows the RICERCHE heading directly.
    EXPECT_OUTPUT(r.out, "RICERCHE\n" + std::string(example::report));
    expectCleanEnd(r);
  }
}

TEST(Indicerighe, IndexingStopsSilentlyAtALineOverTheLimit) {
  const std::string limite(65535, 'p');
  const std::string oltre(65536, 'p');
  // "lunga" and "fine" take 9 bytes, so 65535 - 9 spaces make a line of exactly 65,535 bytes, line
  // end not counted, which is still indexed. One space more and the whole line is lost, "lunga"
  // included, along with every line after it; the lines before it stay in the index, and requests
  // are still answered.
  runCases({
      {"a word of 65,535 bytes", "uno\n" + limite + "\ntre\n", "",
       "RICERCHE\nTESTO\n" + limite + ": [2]\ntre: [3]\nuno: [1]\n"},
      {"a line of 65,535 bytes", "uno\nlunga" + std::string(65535 - 9, ' ') + "fine\ntre\n", "",
       "RICERCHE\nTESTO\nfine: [2]\nlunga: [2]\ntre: [3]\nuno: [1]\n"},
      {"a line of 65,536 bytes", "uno\nlunga" + std::string(65536 - 9, ' ') + "fine\ntre\n",
       "? tre\n", "RICERCHE\nparola: tre\nrighe []\nTESTO\nuno: [1]\n"},
      {"a last word of 65,536 bytes", "uno\n" + oltre, "", "RICERCHE\nTESTO\nuno: [1]\n"},
  });
}

TEST(Indicerighe, WrongArgumentsOrAFileThatCannotBeOpened) {
  const e2e::TempDir dir;
  const struct {
    std::string_view name;
    std::vector<std::string> args;
    std::string_view message;
  } cases[] = {
      {"no argument", {}, "Fornire un nome di file\n"},
      {"two arguments", {"a", "b"}, "Fornire un nome di file\n"},
      {"a readable file twice",
       {dir.write("testo.txt", "cane\n"), dir.path() + "/testo.txt"},
       "Fornire un nome di file\n"},
      {"a missing file", {dir.path() + "/manca.txt"}, "File non accessibile\n"},
      {"an empty path", {""}, "File non accessibile\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A request waits on stdin in every case, yet the message must be the entire output: neither
    // an answer nor a heading may come with it.
    const e2e::Result r = e2e::run(PROGRAM, c.args, "? cane\n");
    EXPECT_OUTPUT(r.out, c.message);
    expectCleanEnd(r);
  }
}

TEST(Indicerighe, ADirectoryReadsAsAnEmptyFileAndDashIsAName) {
  const e2e::TempDir dir;
  // The directory can be opened but not read, so unlike a missing file it gives an empty index and
  // the request is still answered.
  e2e::Result r = e2e::run(PROGRAM, {dir.path()}, "? cane\n");
  EXPECT_OUTPUT(r.out, "RICERCHE\nparola: cane\nrighe []\nTESTO\n");
  expectCleanEnd(r);

  dir.write("-", "meno\n");
  e2e::Options options;
  options.args = {"-"};
  // The child changes to this directory before it starts, so the bare "-" names the file just
  // written. Were it taken for standard input, the request's own "?" would turn up in the index.
  options.workDir = dir.path();
  options.stdinBytes = "? meno\n";
  r = e2e::run(PROGRAM, options);
  EXPECT_OUTPUT(r.out, "RICERCHE\nparola: meno\nrighe [1]\nTESTO\nmeno: [1]\n");
  expectCleanEnd(r);
}

TEST(Indicerighe, StandardOutputClosedAtStart) {
  const e2e::TempDir dir;
  e2e::Options options;
  options.args = {dir.write("testo.txt", example::text)};
  options.stdinBytes = "? cane\n";
  // The runner captures nothing here, so only the way the program ends can be checked.
  options.output = e2e::Output::closed;
  expectCleanEnd(e2e::run(PROGRAM, options));
}

TEST(Indicerighe, ShippedExample) {
  const std::string expected = e2e::readFile(ESEMPI_DIR "/testo.atteso");
  // Stops the test here, so that an empty expectation is never compared with the output.
  ASSERT_FALSE(expected.empty());
  e2e::Options options;
  options.args = {"testo.txt"};
  options.input = e2e::Input::file;
  // The child opens this path after changing to workDir, so ESEMPI_DIR should be absolute; a
  // relative one would be resolved from inside itself.
  options.stdinPath = ESEMPI_DIR "/richieste.txt";
  options.workDir = ESEMPI_DIR;
  const e2e::Result r = e2e::run(PROGRAM, options);
  EXPECT_OUTPUT(r.out, expected);
  expectCleanEnd(r);
}

/// Some 90,000 words over 100,000 lines: short, exactly 8 bytes, long with the
/// same first 8 bytes and the same length, bytes from 0x80 first or inside,
/// and a few words that come back on most lines; long runs of empty lines
/// among them. The expected index comes from an ordered map of strings.
TEST(Indicerighe, ManyWordsAgainstAnOrderedMap) {
  // Writes n in base 26, lowest digit first: 0 gives "a", 25 "z", 26 "ab". The do-while lets 0
  // yield a letter, and different numbers give different words.
  const auto lettere = [](std::uint64_t n) {
    std::string s;
    do
      s += static_cast<char>('a' + n % 26);
    while ((n /= 26) > 0);
    return s;
  };
  // The remainder of k by 6 chooses the kind of word, and the same k gives the same word each
  // time, which lets the requests below name words by their k.
  const auto parola = [&](std::uint64_t k) -> std::string {
    switch (k % 6) {
    case 0:
      return lettere(k / 6);
    case 1:
      return "prefisso" + std::to_string(100000 + k); // 14 bytes, the first 8 shared
    case 2:
      return "Citt\xC3\xA0" + std::to_string(k);
    case 3:
      return "\xC3\xA8" + lettere(k);
    case 4:
      // Adding 676 makes lettere return three letters, of which two are kept. For k = 4 it gets
      // 680, "eab", and the word is "parolaea"; from 4 alone it would get "e" and the word would
      // be a byte short.
      return "parola" + lettere(k % 676 + 676).substr(0, 2); // exactly 8 bytes
    default:
      return std::to_string(k) + "%,.";
    }
  };

  std::string testo;
  // std::string compares its chars as unsigned bytes, so words starting from 0x80 come after the
  // ASCII ones, the order expected of the program.
  std::map<std::string, std::vector<std::int64_t>> indice;
  std::int64_t numeroRiga = 0;
  std::uint64_t stato = 12345;
  const auto caso = [&stato] {
    // The product wraps modulo 2^64, which is well defined for unsigned types. The high bits are
    // returned because the low ones of such a generator repeat after short periods. With a fixed
    // seed the text is the same on each run.
    stato = stato * 6364136223846793005u + 1442695040888963407u;
    return stato >> 33;
  };
  // Every word of 1 to 8 letters out of "abc", eight to a line: words that
  // differ in a single byte must stay apart, at every length.
  std::vector<std::string> corte = {""};
  // Extends each word by one letter in turn, shorter words first. 9841 is 1 + 3 + 9 + ... + 3^8,
  // the empty word included, so the loop stops just as the last word of 8 letters is added.
  for (std::size_t inizio = 0; corte.size() < 9841; ++inizio)
    for (const char c : {'a', 'b', 'c'})
      corte.push_back(corte[inizio] + c);
  for (std::size_t k = 1; k < corte.size(); ++k) {
    testo += corte[k];
    // Up to the end of this loop numeroRiga counts finished lines, hence the + 1; in the loop over
    // n it is the number of the line being written.
    indice[corte[k]].push_back(numeroRiga + 1);
    testo += k % 8 == 0 ? "\n" : " ";
    numeroRiga += k % 8 == 0;
  }
  testo += '\n';
  ++numeroRiga;
  for (int n = 0; n < 100000; ++n) {
    ++numeroRiga;
    if (n % 23 == 0) {
      testo += '\n';
      continue;
    }
    // Neither value is a multiple of 23, so both get past the `continue` above. The empty lines go
    // in before this line's words, whose number moves on by as many.
    if (n == 50000 || n == 90000) { // line numbers far apart, at two sizes
      const int vuote = n == 50000 ? 9000 : 2100000;
      testo.append(static_cast<std::size_t>(vuote), '\n');
      numeroRiga += vuote;
    }
    const std::uint64_t quante = 1 + caso() % 12;
    for (std::uint64_t j = 0; j < quante; ++j) {
      // Every third word, starting with the first, comes from a pool of 40 and so recurs
      // throughout; the rest are drawn from 80,000.
      const std::string p = parola(j % 3 == 0 ? caso() % 40 : caso() % 80000);
      testo += j == 0 ? "" : " ";
      testo += p;
      // A word drawn twice for one line is pushed twice, matching the one number per occurrence
      // that the program prints.
      indice[p].push_back(numeroRiga);
    }
    testo += '\n';
  }

  const auto lista = [](const std::vector<std::int64_t> &righe) {
    std::string s = "[";
    for (std::size_t i = 0; i < righe.size(); ++i) {
      if (i > 0)
        s += ' ';
      s += std::to_string(righe[i]);
    }
    return s + "]";
  };
  std::string richieste;
  std::string atteso = "RICERCHE\n";
  // The last request, "prefisso", is only the shared beginning of other words and never a word
  // itself, so its answer is an empty list.
  for (const std::string &p :
       {parola(0), parola(7), parola(79999), parola(12), std::string("prefisso")}) {
    richieste += "? " + p + "\n";
    // Looked up with find, since operator[] would insert a missing word and the loop over `indice`
    // below would then expect it in the report.
    const auto trovata = indice.find(p);
    atteso += "parola: " + p + "\nrighe " +
              lista(trovata == indice.end() ? std::vector<std::int64_t>() : trovata->second) + "\n";
  }
  atteso += "TESTO\n";
  for (const auto &[p, righe] : indice)
    atteso += p + ": " + lista(righe) + "\n";

  const e2e::Result r = runOnText(testo, richieste);
  EXPECT_OUTPUT(r.out, atteso) << "against the ordered map's index";
  expectCleanEnd(r);
}

/// Every run hashes its words under keys of its own, which must never show:
/// the same file and requests give the same bytes run after run.
TEST(Indicerighe, SameBytesOnEveryRun) {
  std::string testo;
  std::string richieste;
  for (int n = 0; n < 40000; ++n) {
    testo += 'p';
    // 7919 and 100003 have no common factor and n stays below 100003, so the 40,000 words all
    // differ. The product stays under 2^31.
    testo += std::to_string(n * 7919 % 100003);
    testo += n % 9 == 0 ? '\n' : ' ';
    if (n % 1000 == 0) {
      richieste += "? p";
      richieste += std::to_string(n);
      richieste += '\n';
    }
  }
  const e2e::Result prima = runOnText(testo, richieste);
  expectCleanEnd(prima);
  // The first run is the reference, so this shows that the output is stable, not that it is
  // correct.
  for (int volta = 2; volta <= 3; ++volta) {
    SCOPED_TRACE("run " + std::to_string(volta));
    const e2e::Result r = runOnText(testo, richieste);
    EXPECT_OUTPUT(r.out, prima.out) << "against the first run's";
    expectCleanEnd(r);
  }
}

} // namespace
