/*
 * Checks the catalogues that translate interface texts: parsing their sections, choosing a
 * language and looking texts up. A catalogue is built in or loaded from an external file, and a
 * loaded one replaces the built-in languages in the list. A failed load brings the built-in ones
 * back. Most tests write a small file to the temporary directory, load it and query the same
 * object; the parser is also tested alone.
 */
#include "Core.Lang.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

class TLanguageTest : public TBrimletTest {
protected:
  std::filesystem::path WriteCatalogue(const std::string& name, const std::string& text) {
    const auto path = TempPath() / name;
    WriteFileText(path, text);
    return path;
  }

  // The list starts with a stale entry so that the comparisons also show that FillLanguageList
  // replaces the contents and does not append.
  std::vector<std::string> Names(const TLanguage& language) {
    std::vector<std::string> names{"stale"};
    language.FillLanguageList(names);
    return names;
  }

  TLanguage Lang;
};

// Covers what the parser has to strip: a byte order mark before the section header, CRLF line
// ends, blanks around the equals sign and a trailing blank after the translation.
const char kRussian[] =
    "\xEF\xBB\xBF[Russian]\r\n"
    "; a comment\r\n"
    "WindowScale=120\r\n"
    "Open File = Открыть файл \r\n"
    "Last %d hours=Последние %d ч.\r\n";

TEST_F(TLanguageTest, BuiltInCatalogueIsEnglishAndPassesUnknownTextsThrough) {
  EXPECT_EQ(Lang.CurrentName(), "English");
  EXPECT_TRUE(Lang.IsEnglish());
  EXPECT_FALSE(Lang.ExternalLoaded());
  EXPECT_EQ(Names(Lang), std::vector<std::string>{"English"});
  EXPECT_EQ(Lang.Translate("Yesterday"), "Yesterday");
  EXPECT_EQ(Lang.Translate("Open File..."), "Open File...");
  EXPECT_EQ(Lang.Translate("No catalogue has this"), "No catalogue has this");
  EXPECT_EQ(Lang.Translate(""), "");
  EXPECT_EQ(Lang.GetWindowScale(), 1.0);
  EXPECT_FALSE(Lang.IsScaled());
}

TEST_F(TLanguageTest, ExternalCatalogueTranslatesWithTheEllipsisKeptAside) {
  Lang.LoadFromFile(WriteCatalogue("ru.ini", kRussian));
  EXPECT_EQ(Lang.CurrentName(), "Russian");
  EXPECT_TRUE(Lang.ExternalLoaded());
  EXPECT_EQ(Names(Lang), std::vector<std::string>{"Russian"});
  // The catalogue has no key with dots. They are taken off, "Open File" is looked up, and the dots
  // are put back on the translation.
  EXPECT_EQ(Lang.Translate("Open File..."), "Открыть файл...");
  EXPECT_EQ(Lang.Translate("Open File"), "Открыть файл");
  EXPECT_DOUBLE_EQ(Lang.GetWindowScale(), 1.2);
  EXPECT_TRUE(Lang.IsScaled());
  EXPECT_FALSE(Lang.IsEnglish());
}

TEST_F(TLanguageTest, TranslatedFormatFallsBackToEnglishWhenPlaceholdersDoNotFit) {
  Lang.LoadFromFile(WriteCatalogue("ru.ini", kRussian));
  EXPECT_EQ(Lang.TranslateFormat("Last %d hours", {24}), "Последние 24 ч.");
  // The translation asks for a text where 24 is an integer, and for a second argument that is not
  // there. The source text is then used as the pattern.
  Lang.LoadFromFile(WriteCatalogue("bad.ini", "[Russian]\nLast %d hours=Последние %s ч. %d\n"));
  EXPECT_EQ(Lang.TranslateFormat("Last %d hours", {24}), "Last 24 hours");
  // Here the source text itself lacks its argument, so there is nothing to fall back to and the
  // error reaches the caller.
  EXPECT_THROW((void)Lang.TranslateFormat("Broken %s", {}), EFormatError);
}

TEST_F(TLanguageTest, FailedExternalLoadsRestoreTheBuiltInCatalogues) {
  // A line without an equals sign is stored under an empty key, so one empty line is accepted but
  // a second one in the same section is a duplicate. Keys are compared after trimming, which makes
  // " x " equal to "x".
  struct {
    const char* name;
    const char* text;
    const char* error;
  } const cases[] = {
      {"two sections", "[A]\nx=y\n[B]\nx=z\n", "Language file must contain one section"},
      {"no section", "x=y\n", "Language file must contain one section"},
      {"two empty lines", "[A]\nx=y\n\n\n", "Duplicates not allowed in dictionary"},
      {"duplicate key", "[A]\nx=y\n x = z\n", "Duplicates not allowed in dictionary"},
      {"duplicate section", "[A]\n[A]\n", "Duplicates not allowed in dictionary"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    TLanguage lang;
    // A good external load comes first, so the failing one has something to discard.
    lang.LoadFromFile(WriteCatalogue("ru.ini", kRussian));
    try {
      lang.LoadFromFile(WriteCatalogue("bad.ini", row.text));
      ADD_FAILURE() << "no error";
    } catch (const ELanguageError& e) {
      EXPECT_STREQ(e.what(), row.error);
    }
    // The external Russian catalogue is gone with the reload, so English is current again.
    EXPECT_EQ(lang.CurrentName(), "English");
    EXPECT_FALSE(lang.ExternalLoaded());
    EXPECT_EQ(Names(lang), std::vector<std::string>{"English"});
    EXPECT_EQ(lang.Translate("Open File..."), "Open File...");
  }
  // A file that cannot be found raises the same exception type as a malformed one.
  EXPECT_THROW(Lang.LoadFromFile(TempPath() / "missing.ini"), ELanguageError);
  EXPECT_EQ(Lang.CurrentName(), "English");
}

TEST_F(TLanguageTest, ExternalSectionNamedLikeTheCurrentLanguageBecomesCurrent) {
  // The external section replaces the built-in one of the same name, so the language is still
  // called English while its texts come from the file.
  Lang.LoadFromFile(WriteCatalogue("en.ini", "[English]\nToday=Heute\n"));
  EXPECT_EQ(Lang.CurrentName(), "English");
  EXPECT_EQ(Lang.Translate("Today"), "Heute");
  EXPECT_TRUE(Lang.ExternalLoaded());
}

TEST_F(TLanguageTest, BuiltInLanguagesTranslateEachOthersTexts) {
  // Every section but the last ends with an empty line, as in the program's resource.
  TLanguage lang(
      "\xEF\xBB\xBF[English]\r\nWindowScale=100\r\nOpen File=Open File\r\n\r\n"
      "[Russian]\r\nWindowScale=120\r\nOpen File=Открыть файл\r\n\r\n"
      "[German]\r\nWindowScale=abc\r\nOpen File=Datei öffnen\r\n");
  // Names come back sorted, not in the order of the sections.
  EXPECT_EQ(Names(lang), (std::vector<std::string>{"English", "German", "Russian"}));
  lang.Select("Russian");
  const std::string caption = lang.Translate("Open File...");
  EXPECT_EQ(caption, "Открыть файл...");
  lang.Select("German");
  // The input is the Russian caption, not the key. It is traced back to "Open File" first and then
  // translated into German, so captions already on screen can switch language directly.
  EXPECT_EQ(lang.Translate(caption), "Datei öffnen...");
  EXPECT_EQ(lang.GetWindowScale(), 1.0);  // not a number
  EXPECT_DOUBLE_EQ(lang.GetMaxWindowScale(), 1.2);

  // An unknown name leaves the current selection as it was.
  lang.Select("Klingon");
  EXPECT_EQ(lang.CurrentName(), "German");
  lang.Select("German");
  EXPECT_EQ(lang.CurrentName(), "German");

  // A failed external load brings every built-in language back, the current one too.
  EXPECT_THROW(lang.LoadFromFile(WriteCatalogue("two.ini", "[A]\n[B]\n")), ELanguageError);
  EXPECT_EQ(lang.CurrentName(), "German");
  EXPECT_EQ(Names(lang).size(), 3u);
  // The reverse map still knows the built-in texts after an external load.
  lang.LoadFromFile(WriteCatalogue("fr.ini", "[French]\nOpen File=Ouvrir\n"));
  // Only the French catalogue is loaded now, yet the Russian caption still leads to "Open File"
  // and from there to "Ouvrir".
  EXPECT_EQ(lang.Translate("Открыть файл..."), "Ouvrir...");
}

// A value outside the range is not cut to the nearest limit: 250 gives 1.0, not 2.0. A null row
// stands for a catalogue without the WindowScale line.
TEST_F(TLanguageTest, WindowScaleAcceptsWholePercentsFrom100To200) {
  struct {
    const char* value;
    double scale;
  } const cases[] = {
      {"100", 1.0}, {"120", 1.2}, {"200", 2.0}, {"250", 1.0}, {"99", 1.0}, {"12x", 1.0}, {"", 1.0}, {nullptr, 1.0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.value ? row.value : "missing");
    const std::string line = row.value ? std::string("WindowScale=") + row.value + "\n" : "";
    Lang.LoadFromFile(WriteCatalogue("x.ini", "[X]\n" + line));
    EXPECT_DOUBLE_EQ(Lang.GetWindowScale(), row.scale);
    // One catalogue is loaded, so the maximum equals its own scale.
    EXPECT_DOUBLE_EQ(Lang.GetMaxWindowScale(), row.scale);
  }
}

TEST_F(TLanguageTest, DelimitedListsTranslateItemByItem) {
  Lang.LoadFromFile(WriteCatalogue("x.ini", "[X]\nPlain text=Texte brut\nQuote=Dit \"x\"\nBar=a|b\n"));
  EXPECT_EQ(Lang.TranslateDelimited("Plain text|*.txt|CSV|*.csv", '|'), "Texte brut|*.txt|CSV|*.csv");
  // A quoted item loses its quotes before the lookup. A translation is quoted only if it holds a
  // quote or the delimiter, and inner quotes are doubled. The delimiter at the end stands for an
  // empty last item, which is kept.
  EXPECT_EQ(Lang.TranslateDelimited("\"Plain text\"|Quote|Bar|", '|'), "Texte brut|\"Dit \"\"x\"\"\"|\"a|b\"|");
  EXPECT_EQ(Lang.TranslateDelimited("", '|'), "");
}

TEST(TLanguageParseTest, EntriesAreTrimmedAndLinesWithoutEqualsHaveAnEmptyKey) {
  // Entries before the first section are dropped. A semicolon gets no special treatment: that line
  // is stored with the semicolon in its key. The split is at the first equals sign, so "value = x"
  // keeps the second.
  const auto catalogues = TLanguage::Parse("stray=ignored\n[A]\n  ; indented = entry\n\tkey\t=\t value = x \nlone\n");
  ASSERT_EQ(catalogues.size(), 1u);
  const auto& a = catalogues.at("A");
  EXPECT_EQ(a.at("; indented"), "entry");
  EXPECT_EQ(a.at("key"), "value = x");
  EXPECT_EQ(a.at(""), "lone");
  EXPECT_EQ(a.size(), 3u);
}

}  // namespace

namespace {

TEST(TLanguageParseTest, EveryTruncationOfACatalogueParsesOrFailsCleanly) {
  const std::string text = std::string(kRussian) + "\r\n[B]\r\nx=\xD0\x9F\r\n";
  // Runs from the empty text to the full one, so cuts fall inside the byte order mark, between CR
  // and LF, and within a two-byte letter.
  for (size_t size = 0; size <= text.size(); ++size) {
    SCOPED_TRACE(size);
    try {
      const auto catalogues = TLanguage::Parse(std::string_view(text).substr(0, size));
      EXPECT_LE(catalogues.size(), 2u);
    } catch (const ELanguageError& e) {
      EXPECT_STREQ(e.what(), "Duplicates not allowed in dictionary");
    }
  }
}

}  // namespace
