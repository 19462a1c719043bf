/*
 * Pins down what the XML reader accepts, how it turns a document into a tree of XmlElement, and
 * the exact message of its refusals. Most tests go through parse_xml, which gives the root element
 * or an error text; decode_xml_entities and find_xml_path are also called directly. The reader is
 * lenient about prefixes, repeated attributes and content after the root, but strict about tags,
 * entities and DTDs. The last tests build documents just at or over the limits on depth, elements,
 * attributes and bytes.
 */
#include "logic/common/xml_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/banking/statement_samples.h"

namespace tarnivel::xml_reader_test {
namespace {

// For documents that must parse. After a failed expectation it returns an empty element, so the
// calling test goes on without dereferencing a missing result; error() is evaluated only when the
// expectation fails.
XmlElement parsed(std::string_view text) {
  auto element = parse_xml(text);
  EXPECT_TRUE(element) << text << ": " << element.error();
  return element ? std::move(*element) : XmlElement{};
}

TEST(XmlReader, ReadsElementsAttributesAndText) {
  // Prefixes are dropped before names are compared, which is why </other:Child> closes <ns:Child>.
  // Both byte order marks are skipped, and the second root and the text behind it do not reach the
  // result.
  XmlElement root = parsed(
      "\xEF\xBB\xBF\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- a comment -->\n"
      "<ns:Document xmlns=\"urn:a\" xmlns:ns=\"urn:b\" ns:k='a>b' k=\"&lt;&#65;&#x42;\">"
      "one<Empty/>two<!-- gone -->three<![CDATA[&amp;<x>]]>&amp;"
      "<ns:Child>in</other:Child></ns:Document>\n<Second/>trailing");
  EXPECT_EQ(root.name, "Document");
  using Pair = std::pair<std::string, std::string>;
  // Without their prefixes ns:k and k share one name; both are kept, in document order, so a
  // lookup by name has to expect duplicates.
  EXPECT_EQ(root.attributes, (std::vector<Pair>{{"xmlns", "urn:a"}, {"ns", "urn:b"}, {"k", "a>b"}, {"k", "<AB"}}));
  // The pieces around the children, the comment and the CDATA section are joined into one string.
  // The &amp; inside CDATA stays five characters, while the one behind it becomes "&".
  EXPECT_EQ(root.text, "onetwothree&amp;<x>&");
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0].name, "Empty");
  EXPECT_EQ(root.children[1].name, "Child");
  EXPECT_EQ(root.children[1].text, "in");

  // White space between children is the element's text, kept as written.
  XmlElement spaced = parsed("<a> <b/>\r\n\t<c/> </a>");
  EXPECT_EQ(spaced.text, " \r\n\t ");
  // Every form of a self-closing tag.
  XmlElement closing = parsed("<a><b/><c /><d//><e x='1'/></a>");
  ASSERT_EQ(closing.children.size(), 4u);
  EXPECT_EQ(closing.children[3].attributes, (std::vector<Pair>{{"x", "1"}}));
  // A processing instruction and an empty comment anywhere; a comment opener followed
  // by ">" is already a whole comment.
  EXPECT_EQ(parsed("<a><?pi x?>t<!---->u<!-->v</a>").text, "tuv");
}

TEST(XmlReader, Refusals) {
  // A ">" within quotes does not end a tag, so <a b='>' is unclosed. A closing tag with nothing
  // open is reported against an empty name. Entities are checked outside the root too, so &bad;
  // before or after <a/> is refused. 4294967296 is 2^32 and would become 0 if cut to 32 bits, a
  // character that &#0; may name, so the range has to be checked before the number is narrowed.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"<?xml version='1.0'", "an unclosed declaration"},
      {"<a><!-- open</a>", "an unclosed comment"},
      {"<a><![CDATA[ open</a>", "an unclosed CDATA"},
      {"<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", "a DTD, which is not read"},
      {"<a><!ENTITY e 'x'></a>", "a DTD, which is not read"},
      {"<a><![CDAT[x]]></a>", "a DTD, which is not read"},
      {"<a", "an unclosed tag"},
      {"<a b='>'", "an unclosed tag"},
      {"<a b='1>", "an unclosed tag"},
      {"<a></a", "an unclosed tag"},
      {"<a></b>", "</b> closes <a>"},
      {"<a></A>", "</A> closes <a>"},
      {"</a>", "</a> closes <>"},
      {"<a b>", "an attribute without a value"},
      {"<a b=>", "an attribute without a value"},
      {"<a b=  >", "an attribute without a value"},
      {"<a b=\"1\" c=\"2>\"", "an unclosed tag"},
      {"<a b=x1>", "an unclosed attribute"},
      {"<a b=\xC3\xA9x\xC3\xA9>", "an attribute value that opens with no ASCII character"},
      {"<a><b></b>", "an element is not closed"},
      {"", "no element"},
      {"\xEF\xBB\xBF<?xml?><!-- c --> text ", "no element"},
      {"<a>&amp</a>", "an entity without its ;"},
      {"<a b='&amp'/>", "an entity without its ;"},
      {"<a>&nbsp;</a>", "an entity &nbsp; XML does not define"},
      {"<a>&;</a>", "an entity &; XML does not define"},
      {"<a>&am p;</a>", "an entity &am p; XML does not define"},
      {"<a b='&e;'/>", "an entity &e; XML does not define"},
      {"&bad;<a/>", "an entity &bad; XML does not define"},
      {"<a/>&bad;", "an entity &bad; XML does not define"},
      {"<a>&#X41;</a>", "a character reference to no character"},
      {"<a>&#x;</a>", "a character reference to no character"},
      {"<a>&#;</a>", "a character reference to no character"},
      {"<a>&#+;</a>", "a character reference to no character"},
      {"<a>&#-65;</a>", "a character reference to no character"},
      {"<a>&#6a;</a>", "a character reference to no character"},
      {"<a>&#xD800;</a>", "a character reference to no character"},
      {"<a>&#x110000;</a>", "a character reference to no character"},
      {"<a>&#4294967296;</a>", "a character reference to no character"},
  };
  for (const auto& c : cases) {
    auto result = parse_xml(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error(), c.message) << c.text;
  }
}

TEST(XmlReader, CharacterReferences) {
  // A plus sign is accepted before the digits, decimal or hexadecimal, though a plus alone is
  // refused. The expected text for &#0; is built with a count because a string literal would end
  // at its zero byte.
  const struct {
    std::string text;
    std::string decoded;
  } cases[] = {
      {"&#233;&#xe9;&#xE9;&#+233;&#x+e9;", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"&#0;", std::string(1, '\0')},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"&#x20AC;&#36;&quot;&apos;&gt;", "\xE2\x82\xAC$\"'>"},
      {"no entity", "no entity"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_xml_entities(c.text);
    ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
    EXPECT_EQ(*decoded, c.decoded) << c.text;
  }
  // CDATA keeps what text decodes.
  EXPECT_EQ(parsed("<a><![CDATA[&#65;]]>&#65;</a>").text, "&#65;A");
}

TEST(XmlReader, FindsPathsAmongDirectChildren) {
  XmlElement root = parsed(
      "<r><a><b> first </b><b>second</b></a><a><c>x</c></a><blank> \n </blank><d><e><f>deep</f></e></d> top </r>");
  // A step takes the first child of that name and the text found is trimmed, so " first " gives
  // "first" and the second b is ignored.
  EXPECT_EQ(find_xml_path(root, {"a", "b"}), "first");
  EXPECT_EQ(find_xml_path(root, {"a", "c"}), std::nullopt);  // only the first a counts
  // Text of nothing but white space counts as absent, so a caller gets no empty string here.
  EXPECT_EQ(find_xml_path(root, {"blank"}), std::nullopt);
  EXPECT_EQ(find_xml_path(root, {"f"}), std::nullopt);  // never deeper than a step
  EXPECT_EQ(find_xml_path(root, {"d", "e", "f"}), "deep");
  // With no steps the answer is the trimmed text of the starting element itself.
  EXPECT_EQ(find_xml_path(root, {}), "top");
}

TEST(XmlReader, BoundsNestingAndSize) {
  // Builds properly closed documents, so that depth is the sole reason for a refusal: nested(2) is
  // <a><a></a></a>.
  auto nested = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "<a>";
    for (std::size_t i = 0; i < depth; ++i) text += "</a>";
    return text;
  };
  EXPECT_TRUE(parse_xml(nested(kMaxXmlDepth)));
  auto deep = parse_xml(nested(kMaxXmlDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "elements nested deeper than 256");
  // A document opening far deeper is refused at the bound, without recursion.
  std::string unclosed_text;
  // None of these tags is closed, so a reader that checked depth at the end would answer "an
  // element is not closed". The expected message shows that the bound is applied while tags are
  // opened.
  for (int i = 0; i < 200'000; ++i) unclosed_text += "<a>";
  auto unclosed = parse_xml(unclosed_text);
  ASSERT_FALSE(unclosed);
  EXPECT_EQ(unclosed.error(), "elements nested deeper than 256");

  std::string many = "<r>";
  // The children alone reach the limit and the root <r> is the one element too many. At four bytes
  // a child the text stays far below the size limit, so that check cannot answer first.
  for (std::size_t i = 0; i < kMaxXmlElements; ++i) many += "<a/>";
  many += "</r>";
  auto crowded = parse_xml(many);
  ASSERT_FALSE(crowded);
  EXPECT_EQ(crowded.error(), "more than 1000000 elements");

  // Attributes are bounded over the document, and within one tag before they are kept.
  auto attributed = [](std::size_t tags, std::size_t each) {
    // attributed(2, 1) gives <r><a b=''/><a b=''/></r>. Repeating the name b is no error, which
    // lets one tag carry as many attributes as the test needs.
    std::string text = "<r>";
    for (std::size_t t = 0; t < tags; ++t) {
      text += "<a";
      for (std::size_t i = 0; i < each; ++i) text += " b=''";
      text += "/>";
    }
    return text + "</r>";
  };
  EXPECT_TRUE(parse_xml(attributed(2, kMaxXmlAttributes / 2)));
  // The first pair exceeds the limit inside one tag, with 1000001 attributes. The second has
  // 500001 in each of two tags, neither over the limit alone, so the count must run on across tags
  // to refuse their 1000002.
  for (const auto& [tags, each] : {std::pair<std::size_t, std::size_t>{1, kMaxXmlAttributes + 1},
                                   {2, kMaxXmlAttributes / 2 + 1}}) {
    auto refused = parse_xml(attributed(tags, each));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "more than 1000000 attributes");
  }

  // Spaces alone would otherwise give "no element", so this message shows that the size is checked
  // before the content is judged.
  auto large = parse_xml(std::string(kMaxXmlBytes + 1, ' '));
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error(), "a document larger than 64 MiB");
}

// Damaged documents are refused with a message or read; nothing else may happen.
TEST(XmlReader, SurvivesDamagedDocuments) {
  statement_test::expect_damage_read_or_refused(statement_test::sample("genkgo-camt053.v2.minimal.xml"),
                                                [](const std::string& text) { return parse_xml(text); });
}

}  // namespace
}  // namespace tarnivel
