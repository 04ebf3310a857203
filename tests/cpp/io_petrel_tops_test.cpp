/*
 * Checks how Petrel well-top text is split into tokens and how whole files become lists of pick
 * rows. Tokenizing is tested on bare strings first, then files written to a scratch folder go
 * through read_file and the rows are compared in file order. The pick helper builds valid data
 * lines, so a test varies only the field it is about. Lines that give no row are left out
 * silently, while a file that cannot be opened is an error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "io/petrel_tops.hpp"
#include "io_test_util.hpp"

namespace vz {
namespace {

using petrel_tops::PetrelTopRow;

TEST(PetrelTops, Tokenize) {
    // Quotes group words and are stripped, an empty quoted field gives no token, quotes inside a
    // word join its pieces, an unclosed quote runs to the end, and a Latin-1 no-break space
    // separates.
    EXPECT_EQ(petrel_tops::tokenize(" a  \"b c\"\td"), (std::vector<std::string>{"a", "b c", "d"}));
    EXPECT_EQ(petrel_tops::tokenize("a \"\" b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(petrel_tops::tokenize("a\"b\"c \"open end"), (std::vector<std::string>{"abc", "open end"}));
    EXPECT_EQ(petrel_tops::tokenize("x\xA0y"), (std::vector<std::string>{"x", "y"}));
}

TEST(PetrelTops, OneTokenizerSplitsLineAfterLine) {
    // Longer lines and shorter ones in turn, through storage kept from one
    // line to the next: each line's tokens as a fresh split gives them.
    const std::vector<std::string> lines = {
        "1 2 3 4 5 6 1500.5 7 Horizon \"Top Brent\" \"Well A\"", "a", "", "  ", "\"x\"\"y\" z",
        std::string(300, 'q') + " \"" + std::string(40, ' ') + "\" r", "a\"b\"c \"open end", "s t"};
    petrel_tops::Tokenizer tokenizer;
    for (const auto& line : lines) {
        const auto tokens = tokenizer.split(line);
        EXPECT_EQ(std::vector<std::string>(tokens.begin(), tokens.end()), petrel_tops::tokenize(line)) << line;
    }
    // The loop only compares two ways of splitting with each other, so this pins the actual tokens
    // of one line.
    EXPECT_EQ(petrel_tops::tokenize("\"x\"\"y\" z"), (std::vector<std::string>{"xy", "z"}));
}

// Gives eleven tokens: counted from 0, the depth is token 6, the type 8, the surface 9 and the
// well 10. Tokens after that are ignored.
std::string pick(const std::string& md, const std::string& well = "\"Well A\"", const std::string& extra = "") {
    return "1 2 3 4 5 6 " + md + " 7 Horizon \"Top Brent\" " + well + extra + "\n";
}

TEST(PetrelTops, ReadFile) {
    testing::ScratchDir dir;
    const std::string file = "# Petrel well tops\nVERSION 2\nBEGIN HEADER\n" + pick("1") +  // before the header end
                             "x\nend header\n\n# comment\n" + pick("1500.5") + pick("-999") + pick("-999.0000001") +
                             pick("-998.99") + pick("nan") + pick("inf") + pick("abc") +
                             "1 2 3 4 5 6 7 8 9 10\n" +                      // ten tokens
                             pick("1600", "W2", " extra tokens") + "END HEADER\n" +
                             "1 2 3 4 5 6 1700 7 \"\" \"Top\" W3 W4\n";  // empty quoted field shifts
    auto r = petrel_tops::read_file(dir.write("t.tops", file));
    ASSERT_TRUE(r) << r.error().display();
    // Depths that are no finite number are kept for the loader to tell; the
    // null depth -999 is no pick.
    const double inf = std::numeric_limits<double>::infinity();
    // The last line loses its empty token, so Top, W3 and W4 land in places 8, 9 and 10 as type,
    // surface and well.
    const std::vector<PetrelTopRow> expected{
        {"Well A", "Top Brent", "Horizon", 1500.5}, {"Well A", "Top Brent", "Horizon", -998.99},
        {"Well A", "Top Brent", "Horizon", -1.0},   {"Well A", "Top Brent", "Horizon", inf},
        {"W2", "Top Brent", "Horizon", 1600},       {"W4", "W3", "Top", 1700},
    };
    ASSERT_EQ(r->size(), expected.size());
    // NaN never equals itself, so it is checked alone and replaced by -1 before the whole lists
    // are compared.
    EXPECT_TRUE(std::isnan((*r)[2].md));
    (*r)[2].md = -1.0;
    EXPECT_EQ(*r, expected);
}

TEST(PetrelTops, HeaderEndMustBeExact) {
    // Without the exact words no data section starts, so the valid pick below is not read, yet the
    // read succeeds. Letter case is free, as ReadFile shows.
    for (const char* end : {"END HEADER:", "END  HEADER", "END HEADERS", ""}) {
        testing::ScratchDir dir;
        auto r = petrel_tops::read_file(dir.write("t.tops", std::string(end) + "\n" + pick("100")));
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->empty()) << end;
    }
    testing::ScratchDir dir;
    // The cut last line has nine tokens and is dropped, which leaves one row.
    auto truncated = petrel_tops::read_file(dir.write("t.tops", "END HEADER\n" + pick("100") + "1 2 3 4 5 6 200 7 Hor"));
    ASSERT_TRUE(truncated);
    EXPECT_EQ(truncated->size(), 1u);
    auto missing = petrel_tops::read_file(dir.path("absent"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

TEST(PetrelTops, Latin1NamesBecomeUtf8) {
    testing::ScratchDir dir;
    auto r = petrel_tops::read_file(dir.write("t.tops", "END HEADER\n" + pick("5", "\"Br\xE6nt\"")));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].well, "Br\xC3\xA6nt");
}

TEST(PetrelTops, ExportFixture) {
    auto r = petrel_tops::read_file(testing::fixture("petrel_tops/export.tops"));
    ASSERT_TRUE(r) << r.error().display();
    const std::vector<PetrelTopRow> expected{
        {"31/2-A 1", "Top Brent", "Horizon", 1550.75},
        {"31/2-A 1", "Base Brent", "Horizon", 1637.2},
        {"31/2-B 2 T2", "Gas/oil contact", "Other", 1521},
    };
    EXPECT_EQ(*r, expected);
}

}  // namespace
}  // namespace vz
