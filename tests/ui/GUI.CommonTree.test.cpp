/*
 * Drives the tree list through its public calls and reads the results back from the model, the
 * clipboard, written files or grabbed pixels. The fixture puts a TCommonTree with three columns
 * into a window; each of its tests calls Setup with a set of flags before adding rows, then
 * copies, exports, filters, sorts or clicks. The remaining tests need no window: they check digit
 * parsing, the bar drawn in a cell and the prepared sort keys. The last one sorts a model and
 * compares the result with a plain stable sort by CompareLogical.
 */
#include "GUI.CommonTree.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QTest>

#include "Core.Sort.h"
#include "TestSupport.h"
#include "TestUi.h"

namespace {

// A window with an application list: two programs, the second with two connections below it.
class TCommonTreeTest : public TBrimletTest {
protected:
  // The tester is attached before the columns are set, so it watches that change and every later
  // one. In Fatal mode a broken model rule stops the run at once, in whichever test causes it.
  TCommonTreeTest() {
    FWindow.setWindowTitle(QStringLiteral("Connections"));
    FTree = new TCommonTree(&FWindow);
    FModel = FTree->TreeModel();
    FTester = std::make_unique<QAbstractItemModelTester>(FModel, QAbstractItemModelTester::FailureReportingMode::Fatal);
    FModel->SetColumns({QStringLiteral("Name"), QStringLiteral("Bytes"), QStringLiteral("Remote")});
    FTree->resize(400, 300);
  }

  // The rows differ on purpose in which text kinds they carry: browser has its own raw texts, smtp
  // has copy and raw texts, and mail and imap have only the shown ones. An export or copy of the
  // latter two therefore shows the fallback to the displayed text.
  void Fill() {
    FModel->AddNode(nullptr, {QStringLiteral("browser"), QStringLiteral("1.2 KB"), QStringLiteral("")});
    FModel->SetTexts(*FModel->Root().Children[0], TTextKind::tkRaw,
                     {QStringLiteral("browser"), QStringLiteral("1234"), QStringLiteral("")});
    TTreeNode* mail = FModel->AddNode(nullptr, {QStringLiteral("mail, \"client\""), QStringLiteral("12.5"), QString()});
    FModel->AddNode(mail, {QStringLiteral("imap"), QStringLiteral("7 B"), QStringLiteral("10.0.0.2")});
    // This number is 2 to the power of 64, one more than a uint64_t can hold, so it must pass
    // through exports as text.
    TTreeNode* smtp = FModel->AddNode(mail, {QStringLiteral("smtp"), QStringLiteral("18446744073709551616"),
                                             QStringLiteral("Mail.Example")});
    FModel->SetTexts(*smtp, TTextKind::tkCopy,
                     {QStringLiteral("smtp"), QStringLiteral("huge"), QStringLiteral("mail.example")});
    FModel->SetTexts(*smtp, TTextKind::tkRaw,
                     {QStringLiteral("smtp"), QStringLiteral("18446744073709551616"), QStringLiteral("Mail.Example")});
  }

  // Asks the model without a parent index, so it lists the top level only, as it stands after
  // filtering and sorting. Children have to be checked through their parent's index.
  [[nodiscard]] QStringList TopTexts() const {
    QStringList texts;
    for (int row = 0; row < FModel->rowCount(); ++row) texts << FModel->index(row, 0).data().toString();
    return texts;
  }

  QWidget FWindow;
  TCommonTree* FTree;
  TCommonTreeModel* FModel;
  // Declared last and so destroyed first: the tester lets go of the model before FWindow deletes
  // the tree, which is its child.
  std::unique_ptr<QAbstractItemModelTester> FTester;
};

TEST_F(TCommonTreeTest, RowsToTextIndentsByLevelAndUsesTheCopyTexts) {
  FTree->Setup(0x37);
  Fill();
  // Each level adds one leading space, and an empty last column leaves no trailing tab, as the
  // mail row shows. The children are listed although expandAll has not been called yet.
  EXPECT_EQ(FTree->RowsToText(false),
            (QStringList{QStringLiteral("browser\t1.2 KB"), QStringLiteral("mail, \"client\"\t12.5"),
                         QStringLiteral(" imap\t7 B\t10.0.0.2"), QStringLiteral(" smtp\thuge\tmail.example")}));
  FTree->expandAll();
  // The lower row is selected first, yet the copied text below starts with browser: copying
  // follows the order of the tree, not of the selection. The smtp row keeps its indent even though
  // its parent is not copied.
  FTree->selectionModel()->select(FModel->IndexOf(FModel->Root().Children[1]->Children[1].get()),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
  FTree->selectionModel()->select(FModel->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  FTree->CopyRows();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("browser\t1.2 KB\n smtp\thuge\tmail.example"));
  FTree->CopyAll();
  EXPECT_TRUE(QGuiApplication::clipboard()->text().endsWith(QStringLiteral("mail.example")));
}

TEST_F(TCommonTreeTest, ExportWritesEveryRowInEachFormatWithPlainDigitsAsNumbers) {
  FTree->Setup(0x37);
  Fill();
  // Moves the header section only. The model's column numbers stay as they were, so the exporter
  // has to ask the header for the order.
  FTree->header()->moveSection(2, 0);  // display order: Remote, Name, Bytes

  // The lambda exports first and then returns the path, so the file exists by the time
  // ReadFileText opens it.
  const auto csv = ReadFileText([&] {
    FTree->ExportToFile(TempPath() / "list.csv");
    return TempPath() / "list.csv";
  }());
  // Caption line, names in display order, then the raw texts; quoted where needed.
  EXPECT_NE(csv.find("\"Remote\",\"Name\",\"Bytes\"\r\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",browser,1234\r\n"), std::string::npos) << csv;
  // The comma forces quotes around the field, and the quotes inside it are doubled.
  EXPECT_NE(csv.find(",\"mail, \"\"client\"\"\",12.5\r\n"), std::string::npos) << csv;
  // A space is enough to get a field quoted, while the address with its dots stays bare. This row
  // has no raw texts, so the shown "7 B" is written.
  EXPECT_NE(csv.find("10.0.0.2,imap,\"7 B\"\r\n"), std::string::npos) << csv;

  // The upper-case extension must still select JSON. Records are keyed by the column names in
  // lower case.
  FTree->ExportToFile(TempPath() / "list.JSON");
  const auto json = nlohmann::json::parse(ReadFileText(TempPath() / "list.JSON"));
  const auto& table = json.at("tables").at(0);
  EXPECT_EQ(table.at("id"), "export");
  EXPECT_EQ(table.at("caption"), "Connections");
  const auto& records = table.at("records");
  // Children are records of their own beside their parents, so two programs and two connections
  // make four.
  ASSERT_EQ(records.size(), 4u);
  // A JSON string "1234" would not compare equal to the number, so this checks the type as well as
  // the value. The "12.5" below stays a string because the dot is not a digit.
  EXPECT_EQ(records[0].at("bytes"), 1234) << "plain digits are a number";
  EXPECT_EQ(records[1].at("bytes"), "12.5");
  EXPECT_EQ(records[3].at("bytes"), "18446744073709551616") << "beyond 64 bits stays text";
  EXPECT_EQ(records[3].at("remote"), "Mail.Example") << "machine exports take the raw texts";

  FTree->ExportToFile(TempPath() / "list.xml");
  pugi::xml_document xml;
  ASSERT_TRUE(xml.load_file((TempPath() / "list.xml").c_str()));
  const auto rows = xml.select_nodes("//record");
  ASSERT_EQ(rows.size(), 4u);
  // Records follow the tree from top to bottom: browser, mail, imap, smtp. Index 2 is therefore
  // the first child of mail.
  EXPECT_STREQ(rows[2].node().child_value("name"), "imap");
  EXPECT_STREQ(rows[3].node().child_value("remote"), "Mail.Example");

  // People's formats take the copy texts.
  FTree->ExportToFile(TempPath() / "list.txt");
  const std::string text = ReadFileText(TempPath() / "list.txt");
  EXPECT_NE(text.find("mail.example"), std::string::npos);
  EXPECT_NE(text.find("huge"), std::string::npos);
  FTree->ExportToFile(TempPath() / "list.htm");
  const std::string html = ReadFileText(TempPath() / "list.htm");
  // The title comes from the window title set in the fixture's constructor, the same source as the
  // JSON caption above.
  EXPECT_NE(html.find("<title>Connections</title>"), std::string::npos);
  EXPECT_NE(html.find("mail, &quot;client&quot;"), std::string::npos);
}

TEST_F(TCommonTreeTest, AnExportThatCannotBeWrittenFails) {
  FTree->Setup(0x37);
  Fill();
  // The folder does not exist, so the file cannot be opened. The export must report that by
  // throwing, and must not create the folder on the way.
  EXPECT_ANY_THROW(FTree->ExportToFile(TempPath() / "missing" / "list.csv"));
  EXPECT_FALSE(std::filesystem::exists(TempPath() / "missing"));
}

TEST_F(TCommonTreeTest, TheFilterMatchesAnyColumnIgnoringCaseAndHidesSubtrees) {
  FTree->Setup(0x37);
  Fill();
  // Matches browser by its second column, "1.2 KB". The "7 B" of imap does not contain the filter
  // text.
  FTree->ApplyFilter(QStringLiteral("KB"));
  EXPECT_EQ(TopTexts(), QStringList{QStringLiteral("browser")});
  FTree->ApplyFilter(QStringLiteral("mail"));  // the parent matches; of its children only smtp
  ASSERT_EQ(TopTexts(), QStringList{QStringLiteral("mail, \"client\"")});
  const QModelIndex mail = FModel->index(0, 0);
  ASSERT_EQ(FModel->rowCount(mail), 1);
  // smtp passes through its Remote text "Mail.Example", which also shows that case is ignored.
  // imap has no column containing "mail".
  EXPECT_EQ(FModel->index(0, 0, mail).data().toString(), QStringLiteral("smtp"));
  FTree->ApplyFilter(QStringLiteral("imap"));  // a child alone stays hidden with its parent
  EXPECT_TRUE(TopTexts().isEmpty());
  FModel->AddNode(nullptr, {QStringLiteral("IMAP sync")});  // new rows meet the filter too
  EXPECT_EQ(TopTexts(), QStringList{QStringLiteral("IMAP sync")});
  // A null filter brings everything back: browser, mail and the row added while the filter was
  // active. Both children of mail return as well.
  FTree->ApplyFilter(QString());
  EXPECT_EQ(TopTexts().size(), 3);
  EXPECT_EQ(FModel->rowCount(FModel->index(1, 0)), 2);
}

TEST_F(TCommonTreeTest, AHeaderClickSortsInNaturalOrderAndKeepsTheSelection) {
  FTree->Setup(0x33);
  for (const char* name : {"item 10", "item 2", "Item 1", "", "item 2a"})
    FModel->AddNode(nullptr, {QString::fromUtf8(name), QStringLiteral("x")});
  EXPECT_EQ(TopTexts().first(), QStringLiteral("item 10")) << "no order before a click";
  // Selects "item 10" while it is in row 0. After the ascending sort it is the last row, so the
  // selection check below only holds if the model moves its persistent indexes along with the
  // nodes.
  FTree->selectionModel()->select(FModel->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  FWindow.show();
  const QHeaderView* header = FTree->header();
  // The click goes to the header's viewport, 5 pixels inside the left edge of the first section,
  // and so takes the same path as a user's click.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 5, 5));
  // Digit runs compare as numbers, so 2 comes before 10. Case does not count, and a text comes
  // before a longer one that starts with it.
  const QStringList ascending{QString(), QStringLiteral("Item 1"), QStringLiteral("item 2"), QStringLiteral("item 2a"),
                              QStringLiteral("item 10")};
  EXPECT_EQ(TopTexts(), ascending);
  ASSERT_EQ(FTree->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(FTree->selectionModel()->selectedRows()[0].data().toString(), QStringLiteral("item 10"));
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 5, 5));
  QStringList descending = ascending;
  // Simply reversing the list is right here because no two of these texts are equal; ties would
  // keep their order instead.
  std::reverse(descending.begin(), descending.end());
  EXPECT_EQ(TopTexts(), descending);

  // Compares by length alone, which makes ties: "item 2" and "Item 1" have 6 characters, "item 10"
  // and "item 2a" have 7. The sort starts from the descending order, where "item 2" stands before
  // "Item 1", and must keep it that way.
  FModel->OnCompareNodes = [](const TTreeNode& a, const TTreeNode& b, int) {
    return a.Texts[0].size() < b.Texts[0].size() ? -1 : a.Texts[0].size() > b.Texts[0].size();
  };
  FTree->sortByColumn(0, Qt::AscendingOrder);
  EXPECT_EQ(TopTexts(), (QStringList{QString(), QStringLiteral("item 2"), QStringLiteral("Item 1"), QStringLiteral("item 10"),
                                     QStringLiteral("item 2a")}))
      << "the owner's order wins; ties keep their order";
}

TEST_F(TCommonTreeTest, PopupEntriesFollowTheFlagsAndAreDisabledWithoutRows) {
  FTree->Setup(0x02);
  QMenu* menu = FTree->PopupMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(FTree->SaveToFileAction(), nullptr);
  // The enabled states are read only after UpdateActions, which sets them from the rows and the
  // selection present at that moment.
  FTree->UpdateActions();
  EXPECT_FALSE(FTree->CopyRowAction()->isEnabled());
  EXPECT_FALSE(FTree->CopyAllAction()->isEnabled());
  Fill();
  FTree->UpdateActions();
  EXPECT_FALSE(FTree->CopyRowAction()->isEnabled()) << "nothing selected";
  EXPECT_TRUE(FTree->CopyAllAction()->isEnabled());
  // Making a row current is enough to enable Copy Row; no separate call selects it.
  FTree->setCurrentIndex(FModel->index(0, 0));
  FTree->UpdateActions();
  EXPECT_TRUE(FTree->CopyRowAction()->isEnabled());

  // The window's own popup gets a separator and the entries below its items.
  TCommonTree other(&FWindow);
  QMenu own;
  own.addAction(QStringLiteral("Properties"));
  // The menu is handed over before Setup, so that Setup appends its entries to it and PopupMenu
  // returns this same object instead of a new one.
  other.SetPopupMenu(&own);
  other.Setup(0x06);
  EXPECT_EQ(other.PopupMenu(), &own);
  QStringList texts;
  for (const QAction* action : own.actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
  EXPECT_EQ(texts, (QStringList{QStringLiteral("Properties"), QStringLiteral("-"), QStringLiteral("Copy Row"),
                                QStringLiteral("Copy All"), QStringLiteral("Save to File")}));
  EXPECT_FALSE(other.SaveToFileAction()->isEnabled());

  TCommonTree plain(&FWindow);
  // With these flags there is nothing to offer, so no menu is made and PopupMenu returns null.
  // Callers have to allow for that.
  plain.Setup(0x21);
  EXPECT_EQ(plain.PopupMenu(), nullptr);
}

TEST_F(TCommonTreeTest, ColumnsFillTheWidthAndADoubleClickNamesTheRow) {
  FTree->Setup(0x2B);
  Fill();
  FWindow.show();
  // Resizing after the window is shown makes the columns adapt to a new width, not just to their
  // first layout.
  FTree->resize(500, 200);
  const QHeaderView* header = FTree->header();
  // Room for the vertical scroll bar is always set aside. The three sections must add up to the
  // rest exactly, so no pixel may get lost in rounding.
  const int room = FTree->contentsRect().width() - FTree->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  EXPECT_EQ(header->sectionSize(0) + header->sectionSize(1) + header->sectionSize(2), room);

  TTreeNode* clicked = nullptr;
  QObject::connect(FTree, &TCommonTree::nodeDoubleClicked, FTree, [&clicked](TTreeNode* node) { clicked = node; });
  // Uses the second column, since a double click must name the row's node wherever in the row it
  // lands.
  const QRect row = FTree->visualRect(FModel->index(0, 1));
  QTest::mouseDClick(FTree->viewport(), Qt::LeftButton, {}, row.center());
  EXPECT_EQ(clicked, FModel->Root().Children[0].get());
  // Cleared so that the node left from the first double click cannot be mistaken for a result of
  // the second.
  clicked = nullptr;
  QTest::mouseDClick(FTree->viewport(), Qt::LeftButton, {}, QPoint(row.center().x(), FTree->viewport()->height() - 3));
  EXPECT_EQ(clicked, nullptr) << "below the rows";
}

TEST_F(TCommonTreeTest, ExpandButtonsAreGreySquaresWithAPlusWhileCollapsed) {
  FTree->Setup(0x40);
  Fill();
  FWindow.show();
  const QRect row = FTree->visualRect(FModel->index(1, 0));
  // Counts two kinds of pixel in the strip left of the row's text: the exact outline grey, and
  // anything dark enough to belong to the plus or minus. The row's rectangle is taken once, which
  // works because expanding mail adds rows below it and does not move it.
  const auto greyInButtonArea = [&] {
    const QImage image = FTree->viewport()->grab().toImage();
    int grey = 0, dark = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
      for (int x = 0; x < FTree->indentation(); ++x) {
        grey += image.pixel(x, y) == qRgb(0x80, 0x80, 0x80);
        dark += qGray(image.pixel(x, y)) < 0x60;
      }
    return std::pair{grey, dark};
  };
  const auto [collapsedGrey, collapsedMarks] = greyInButtonArea();
  EXPECT_GE(collapsedGrey, 28) << "the square's outline";
  FTree->expand(FModel->index(1, 0));
  const auto [expandedGrey, expandedMarks] = greyInButtonArea();
  EXPECT_GE(expandedGrey, 28);
  EXPECT_GT(collapsedMarks, expandedMarks) << "the plus loses its upright when expanded";
  EXPECT_GT(expandedMarks, 0) << "the minus stays";
}

TEST(ParsePlainUInt64Test, OnlyAsciiDigitsWithin64Bits) {
  uint64_t value = 0;
  // Signs, blanks, exponents, hex prefixes, fractions and bytes outside ASCII are all refused, as
  // is 2 to the power of 64, which is one too large.
  for (const char* text : {"", "+5", "-5", " 5", "5 ", "1e3", "0x10", "12.5", "18446744073709551616", "\xd9\xa3"})
    EXPECT_FALSE(ParsePlainUInt64(text, value)) << text;
  EXPECT_TRUE(ParsePlainUInt64("18446744073709551615", value));
  EXPECT_EQ(value, UINT64_MAX);
  // Leading zeros are allowed and do not change the value.
  EXPECT_TRUE(ParsePlainUInt64("007", value));
  EXPECT_EQ(value, 7u);
}

TEST(DrawCellBarTest, TheBarCoversItsShareOfTheCell) {
  QImage image(102, 10, QImage::Format_RGB32);
  // Each call starts again from white, so nothing of an earlier bar remains. The painter ends with
  // the lambda, before the pixels are read.
  const auto paint = [&image](uint64_t value, uint64_t maximum) {
    image.fill(Qt::white);
    QPainter painter(&image);
    DrawCellBar(painter, QRect(0, 0, 102, 10), RGB(0, 0, 200), value, maximum, false);
  };
  // Probes one pixel row at half height and accepts any colour but white, so the tests do not
  // depend on how the bar is shaded.
  const auto isPainted = [&image](int x) { return image.pixel(x, 5) != qRgb(255, 255, 255); };
  paint(1, 4);  // a quarter of the 100 inner pixels
  EXPECT_TRUE(isPainted(2));
  EXPECT_TRUE(isPainted(24));
  EXPECT_FALSE(isPainted(30));
  paint(5, 0);
  EXPECT_FALSE(isPainted(2)) << "no maximum, no bar";
  // A thousandth of 100 pixels is 0.1 pixel, which rounds to nothing.
  paint(1, 1000);
  EXPECT_FALSE(isPainted(2)) << "under half a pixel";
  // The value is far above the maximum, so the bar has to stop at full width: pixel 99 is painted
  // and the margin at 101 stays white.
  paint(UINT64_MAX, 1);
  EXPECT_TRUE(isPainted(99));
  EXPECT_FALSE(isPainted(101)) << "never beyond the cell";
}

}  // namespace

namespace {

// The prepared keys must order exactly as CompareLogical does.
TEST(LogicalKeyTest, OrdersAsCompareLogical) {
  // Picked for the edges of the order: leading zeros, digits beside letters, the characters just
  // before "0" and just after "9" in ASCII, accented letters, a byte that is not valid UTF-8, and
  // numbers of 18 and 19 digits, which still give exact keys.
  const std::vector<std::string> texts{"", "a", "A", "a1", "a01", "a001b", "a1b", "a2", "a10", "a 2", "1", "01", "0",
                                       "00", "9x", "x9", "/", ":", "é", "É", "e", "z", "item 2", "item 10", "\xff",
                                       "Item 1", "123456789012345678", "1234567890123456789"};
  // Runs over every ordered pair, including each text with itself, so equality and both directions
  // are covered.
  for (const std::string& a : texts)
    for (const std::string& b : texts) {
      SCOPED_TRACE(a + " | " + b);
      const TLogicalKey keyA(a), keyB(b);
      ASSERT_TRUE(keyA.IsExact());
      EXPECT_EQ(keyA.Compare(keyB), CompareLogical(a, b));
    }
  EXPECT_FALSE(TLogicalKey("v12345678901234567890").IsExact()) << "20 digits";
}

// Sorting takes a shortcut past the prefix all texts share; the order must still be CompareLogical's,
// stable, both ways, also with one text that is not exact.
TEST(LogicalKeyTest, TheModelSortsAsAStableSortByCompareLogical) {
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) {
    // 97 is prime and does not divide 7919, so 97 steps in a row give each n once, in mixed order.
    // Over 300 steps every text occurs at least three times, and those ties are what tests
    // stability. For i = 1, n is 62 and the text is "host-10.62a".
    const int n = (i * 7919) % 97;
    texts.push_back("host-" + std::to_string(n % 13) + (n % 3 ? "." : "-") + std::to_string(n) + (n % 5 ? "a" : ""));
  }
  // Consists of nothing but the prefix all the texts share, so nothing is left to compare after
  // the shortcut.
  texts.push_back("host-");
  texts.push_back("host-1");
  for (const bool withInexact : {false, true}) {
    // A run of 21 digits is too long for an exact key, so this one text needs the full comparison
    // among exact ones.
    if (withInexact) texts.push_back("host-123456789012345678901");
    for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
      SCOPED_TRACE(std::to_string(withInexact) + std::to_string(order));
      TCommonTreeModel model;
      model.SetColumns({QStringLiteral("Host")});
      std::vector<std::pair<std::string, size_t>> expected;
      for (size_t i = 0; i < texts.size(); ++i) {
        // The object is just a row number that is never dereferenced. It tells equal texts apart,
        // and counting from 1 keeps it from being null.
        model.AddNode(nullptr, {QString::fromStdString(texts[i])}, reinterpret_cast<void*>(i + 1));
        expected.emplace_back(texts[i], i + 1);
      }
      // Descending order swaps the arguments instead of reversing the result, so equal texts keep
      // their insertion order in both directions.
      std::stable_sort(expected.begin(), expected.end(), [order](const auto& a, const auto& b) {
        return order == Qt::AscendingOrder ? CompareLogical(a.first, b.first) < 0 : CompareLogical(b.first, a.first) < 0;
      });
      model.sort(0, order);
      ASSERT_EQ(model.rowCount(), static_cast<int>(expected.size()));
      // Compares the objects, not the texts: two equal texts in the wrong order would look right
      // by text alone.
      for (int row = 0; row < model.rowCount(); ++row)
        ASSERT_EQ(TCommonTreeModel::GetNodeObject(*model.NodeOf(model.index(row, 0))),
                  reinterpret_cast<void*>(expected[static_cast<size_t>(row)].second))
            << row;
    }
  }
}

}  // namespace
