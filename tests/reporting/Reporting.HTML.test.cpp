/*
 * Compares a whole HTML page with two tables against its exact expected text, covering the head
 * with its style sheet, indentation, escaping and the closing tags.
 */
#include "Reporting.HTML.h"

#include <sstream>

#include <gtest/gtest.h>

#include "Reporting.support.h"

namespace {

TEST(THTMLReportWriterTest, WritesThePageWithEscapedTablesAndSummaryRow) {
  std::ostringstream out;
  {
    THTMLReportWriter writer(out, "Usage & more");
    // Markup characters stand in the id, caption, header and cells, so each of these places must
    // escape them. The summary becomes a last row with the class that the style sheet shows in
    // bold.
    WriteTable(writer, {"a\"b", "<Cap>", {"Name", "R&D"}, {{"<b>", "it's"}}, {"Total", "1"}});
    // An empty id and caption leave out the attribute and the caption element, and a table without
    // records still shows its header row.
    WriteTable(writer, {"", "", {"X"}, {}, {}});
  }
  // Compared after the scope has ended, because the destructor closes body and html.
  EXPECT_EQ(out.str(),
            "<!DOCTYPE html>\r\n"
            "<html>\r\n"
            " <head>\r\n"
            "  <meta charset=\"UTF-8\">\r\n"
            "  <title>Usage &amp; more</title>\r\n"
            "  <style>th { background-color: gold; }\r\n"
            "td { background-color: lightyellow; padding: 10px; }\r\n"
            ".sum {font-weight: bold; }\r\n"
            "table { border-spacing: 2px; }</style>\r\n"
            " </head>\r\n"
            " <body>\r\n"
            "  <table id=\"a&quot;b\">\r\n"
            "   <caption>&lt;Cap&gt;</caption>\r\n"
            "   <tr>\r\n"
            "    <th>Name</th>\r\n"
            "    <th>R&amp;D</th>\r\n"
            "   </tr>\r\n"
            "   <tr>\r\n"
            "    <td>&lt;b&gt;</td>\r\n"
            "    <td>it&apos;s</td>\r\n"
            "   </tr>\r\n"
            "   <tr class=\"sum\">\r\n"
            "    <td>Total</td>\r\n"
            "    <td>1</td>\r\n"
            "   </tr>\r\n"
            "  </table>\r\n"
            "  <table>\r\n"
            "   <tr>\r\n"
            "    <th>X</th>\r\n"
            "   </tr>\r\n"
            "  </table>\r\n"
            " </body>\r\n"
            "</html>\r\n");
}

}  // namespace
