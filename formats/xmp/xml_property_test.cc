/*
 * Tests that properties written through SerializerImpl come back through DeserializerImpl. The
 * fixture builds a new XMP document and puts a serializer on its Description; Reread dumps that
 * tree to text and parses the text into a second document, so values have to survive escaping and
 * namespace resolution. Several failure cases also look for a log message, which is why the
 * fixture clears the log before each test. The two tests at the end need no document: one expects
 * a fatal check, the other pins the text form of floats.
 */
#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <cmath>

#include "formats/xmp/deserializer_impl.h"
#include "formats/xmp/serializer_impl.h"
#include "formats/xmp/xml_parse.h"
#include "formats/xmp/xml_utils.h"
#include "formats/xmp/xmp_data.h"
#include "formats/xmp/xmp_io.h"
#include "platform/android/log.h"

namespace pixform {
namespace xml {
namespace {

// Matches a substring of any record since the last Clear, so a message logged by an earlier step
// of the same test satisfies it too.
bool Logged(const std::string& text) {
  for (const auto& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// A document whose Description declares "Device" and "rdf", with a
// serializer on the Description.
class PropertyTest : public ::testing::Test {
 protected:
  // The serializer borrows nodes and declarations of doc_, so the document has to be complete
  // before the map and the serializer are made.
  void SetUp() override {
    android_log::Clear();
    doc_ = xmp::NewXmpDocument();
    xmlNodePtr description = FindDescription(doc_);
    NamespaceMap map;
    map["Device"] =
        xmlNewNs(description, BAD_CAST "http://example.invalid/device/", BAD_CAST "Device");
    // Looked up from the RDF element, which holds the rdf declaration with a URI; the
    // Description's own one has none.
    map["rdf"] = xmlSearchNs(doc_, description->parent, BAD_CAST "rdf");
    serializer_ = std::make_unique<SerializerImpl>(map, description);
  }
  void TearDown() override { xmlFreeDoc(doc_); }

  // Round-trips the document through text, as a file does.
  std::unique_ptr<DeserializerImpl> Reread() {
    // Each call frees the copy made by the call before it, so a deserializer from an earlier call
    // must not be used afterwards. On the first call reread_ is null, which xmlFreeDoc accepts.
    std::string text;
    xmp::SerializeXmpDocument(doc_, &text);
    xmlFreeDoc(reread_);
    reread_ = ParseXmlDocument(text, false);
    return std::make_unique<DeserializerImpl>(FindDescription(reread_));
  }
  ~PropertyTest() override { xmlFreeDoc(reread_); }

  xmlDocPtr doc_ = nullptr;
  xmlDocPtr reread_ = nullptr;
  std::unique_ptr<SerializerImpl> serializer_;
};

TEST_F(PropertyTest, StringWithAndWithoutPrefix) {
  ASSERT_TRUE(serializer_->WriteString("Device", "Size", "4"));
  // Characters with a meaning in XML must be escaped in the dump and come back unchanged.
  ASSERT_TRUE(serializer_->WriteString("Device", "Note", "a<b&\"c\""));
  auto d = Reread();
  std::string v;
  EXPECT_TRUE(d->ReadString("Device", "Size", &v));
  EXPECT_EQ(v, "4");
  // An empty prefix finds the attribute by its name alone, but a prefix that is given has to
  // match, as the "Other" case below shows.
  EXPECT_TRUE(d->ReadString("", "Size", &v));
  EXPECT_EQ(v, "4");
  EXPECT_TRUE(d->ReadString("Device", "Note", &v));
  EXPECT_EQ(v, "a<b&\"c\"");
  EXPECT_FALSE(d->ReadString("Other", "Size", &v));
  EXPECT_FALSE(d->ReadString("Device", "", &v));
  EXPECT_TRUE(Logged("Property not given"));
}

TEST_F(PropertyTest, AbsentAttributeFallsBackToElementText) {
  auto child = serializer_->CreateChildSerializer("Device", "Inner");
  ASSERT_TRUE(child);
  // Gives the element text but no attribute of that name, so the read first logs the missing
  // attribute and then takes the element's content.
  xmlNodeSetContent(FindFirstNode(doc_, "Inner"), BAD_CAST "hello");
  auto d = Reread();
  std::string v;
  EXPECT_TRUE(d->ReadString("Device", "Inner", &v));
  EXPECT_EQ(v, "hello");
  EXPECT_TRUE(Logged("Could not find string attribute: Inner"));
}

// Reads each text as bool, int and float to pin where the readers differ. An integer must use up
// the text apart from surrounding spaces, while a float accepts a numeric start: "42x" fails as an
// integer but reads as the float 42.
TEST_F(PropertyTest, TypedConversions) {
  struct Case {
    std::string text;
    bool bool_ok, bool_value;
    bool int_ok;
    int32_t int_value;  // Written also on failure.
    bool float_ok;
    float float_value;
  } cases[] = {
      {"TRUE", true, true, false, 0, false, 0},
      {"False", true, false, false, 0, false, 0},
      {"1", false, false, true, 1, true, 1},
      {" 42 ", false, false, true, 42, true, 42},
      {"42x", false, false, false, 42, true, 42},
      {"", false, false, false, 0, false, 0},
      {"-", false, false, false, 0, false, 0},
      {"99999999999", false, false, false, INT32_MAX, true, 1e11f},
      {"-2147483648", false, false, true, INT32_MIN, true, -2147483648.0f},
      {"3.5abc", false, false, false, 3, true, 3.5f},
      {"abc", false, false, false, 0, false, 0},
  };
  // The index forms the attribute names P0, P1 and so on, so both loops must walk the cases in the
  // same order.
  int i = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(serializer_->WriteString("Device", "P" + std::to_string(i++), c.text));
  }
  auto d = Reread();
  i = 0;
  for (const Case& c : cases) {
    std::string name = "P" + std::to_string(i++);
    // Starts as the opposite of the expected value, so a read that reports success without storing
    // anything is caught.
    bool b = !c.bool_value;
    EXPECT_EQ(d->ReadBool("Device", name, &b), c.bool_ok) << c.text;
    if (c.bool_ok) {
      EXPECT_EQ(b, c.bool_value) << c.text;
    }
    // The integer is overwritten even when the read fails: "99999999999" leaves INT32_MAX and an
    // empty text leaves 0, never the 777 set here.
    int32_t n = 777;
    EXPECT_EQ(d->ReadInt("Device", name, &n), c.int_ok) << c.text;
    EXPECT_EQ(n, c.int_value) << c.text;
    // Unlike the integer, the float must keep its 777 when the read fails.
    float f = 777;
    EXPECT_EQ(d->ReadFloat("Device", name, &f), c.float_ok) << c.text;
    EXPECT_FLOAT_EQ(f, c.float_ok ? c.float_value : 777) << c.text;
  }
}

TEST_F(PropertyTest, Base64Arrays) {
  // Standard alphabet of 6 bytes, web-safe of 8 bytes, 3 bytes, not Base64.
  ASSERT_TRUE(serializer_->WriteString("", "Six", "AACAPwAA"));
  ASSERT_TRUE(serializer_->WriteString("", "Safe", "-_-_-_-_-_8"));
  ASSERT_TRUE(serializer_->WriteString("", "Three", "AAAA"));
  ASSERT_TRUE(serializer_->WriteString("", "Bad", "!!"));
  auto d = Reread();
  std::vector<float> f;
  // Six bytes hold one whole float; the two bytes left over are dropped without an error.
  EXPECT_TRUE(d->ReadBase64FloatArray("", "Six", &f));
  EXPECT_EQ(f, std::vector<float>{1.0f});
  // Three bytes are too few for one integer. The vector starts filled to show that the failed read
  // empties it.
  std::vector<int32_t> ints = {5};
  EXPECT_FALSE(d->ReadBase64IntArray("", "Three", &ints));
  EXPECT_TRUE(ints.empty());
  std::string bytes;
  EXPECT_TRUE(d->ReadBase64String("", "Safe", &bytes));
  EXPECT_EQ(bytes.size(), 8u);
  EXPECT_FALSE(d->ReadBase64String("", "Bad", &bytes));
  std::vector<double> doubles;
  // The same eight bytes make exactly one double.
  EXPECT_TRUE(d->ReadBase64DoubleArray("", "Safe", &doubles));
  EXPECT_EQ(doubles.size(), 1u);
}

TEST_F(PropertyTest, Sequences) {
  EXPECT_TRUE(serializer_->WriteIntSequence("Device", "Ints", {1, -2, 3}));
  EXPECT_TRUE(serializer_->WriteDoubleSequence(
      "Device", "Doubles", {0.1, 16777217.0, 1234.5, 1.5e9, 2e-5, 0.0001, 1e8, NAN, -INFINITY}));
  // Forgets what the successful writes logged, so the message checked next comes from the empty
  // sequence.
  android_log::Clear();
  EXPECT_FALSE(serializer_->WriteIntSequence("Device", "Empty", {}));
  EXPECT_TRUE(Logged("No values to write"));
  // The empty list must be refused before its element is created, or a bare node would stay in the
  // document.
  EXPECT_EQ(FindFirstNode(doc_, "Empty"), nullptr);

  std::string text;
  xmp::SerializeXmpDocument(doc_, &text);
  // The values are narrowed to single precision before they are printed: 16777217 is 2^24 + 1,
  // which a float cannot hold, so it comes out as 16777216. The others show where plain notation
  // changes to an exponent.
  for (const char* s :
       {"<rdf:li>0.1</rdf:li>", "<rdf:li>16777216</rdf:li>", "<rdf:li>1234.5</rdf:li>",
        "<rdf:li>1.5e+09</rdf:li>", "<rdf:li>2e-05</rdf:li>", "<rdf:li>0.0001</rdf:li>",
        "<rdf:li>1e+08</rdf:li>", "<rdf:li>nan</rdf:li>", "<rdf:li>-inf</rdf:li>"}) {
    EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
  }
  auto d = Reread();
  std::vector<int32_t> ints;
  EXPECT_TRUE(d->ReadIntSequence("Device", "Ints", &ints));
  EXPECT_EQ(ints, (std::vector<int32_t>{1, -2, 3}));
  std::vector<double> doubles;
  EXPECT_TRUE(d->ReadDoubleSequence("Device", "Doubles", &doubles));
  ASSERT_EQ(doubles.size(), 9u);
  // The text "0.1" is parsed as a double, so the narrowing leaves no trace here as it does in the
  // next value.
  EXPECT_DOUBLE_EQ(doubles[0], 0.1);
  EXPECT_DOUBLE_EQ(doubles[1], 16777216.0);
  EXPECT_FALSE(d->ReadIntSequence("Device", "Missing", &ints));
}

TEST_F(PropertyTest, SequenceItemThatIsNotANumberKeepsEarlierValues) {
  auto seq = serializer_->CreateSequenceSerializer("Device", "Ints");
  ASSERT_TRUE(seq);
  xmlNodePtr seq_node = FindFirstNode(doc_, "Seq");
  xmlNsPtr rdf = seq_node->ns;
  // The items are added by hand because WriteIntSequence could not produce one that is not a
  // number.
  xmlNewTextChild(seq_node, rdf, BAD_CAST "li", BAD_CAST "7");
  xmlNewTextChild(seq_node, rdf, BAD_CAST "li", BAD_CAST "x");
  xmlNewTextChild(seq_node, rdf, BAD_CAST "li", BAD_CAST "9");
  auto d = Reread();
  std::vector<int32_t> ints;
  EXPECT_FALSE(d->ReadIntSequence("Device", "Ints", &ints));
  // Reading stops at "x", so 7 is kept and 9 is never reached.
  EXPECT_EQ(ints, std::vector<int32_t>{7});
  EXPECT_TRUE(Logged("Could not parse rdf:li node value to an integer"));
}

TEST_F(PropertyTest, ListElementsAndCache) {
  auto seq = serializer_->CreateSequenceSerializer("Device", "Items");
  ASSERT_TRUE(seq);
  // A serializer on a Seq takes list items only and refuses a plain property.
  EXPECT_FALSE(seq->WriteString("Device", "X", "1"));
  for (int i = 0; i < 3; ++i) {
    auto item = seq->CreateListItemSerializer("Device", "Item");
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->WriteString("Device", "Index", std::to_string(i)));
  }
  // The Description is not a Seq, so it cannot take a list item; the next two calls fail because
  // the map has no "Nope" prefix.
  EXPECT_FALSE(serializer_->CreateListItemSerializer("Device", "Item"));
  EXPECT_FALSE(serializer_->CreateChildSerializer("Nope", "X"));
  EXPECT_FALSE(serializer_->WriteString("Nope", "X", "1"));
  auto d = Reread();
  for (int i = 0; i < 3; ++i) {
    auto item = d->CreateListElementDeserializer("Device", "Items", i);
    ASSERT_TRUE(item) << i;
    // The li and the Item inside it are separate levels, so reading takes one step more than
    // writing did.
    auto inner = item->CreateChildDeserializer("Device", "Item");
    ASSERT_TRUE(inner);
    int32_t index = -1;
    EXPECT_TRUE(inner->ReadInt("Device", "Index", &index));
    EXPECT_EQ(index, i);
  }
  EXPECT_FALSE(d->CreateListElementDeserializer("Device", "Items", 3));
  EXPECT_FALSE(d->CreateListElementDeserializer("Device", "Items", -1));
  // The cache is keyed by the local name: another prefix reuses the list.
  EXPECT_TRUE(d->CreateListElementDeserializer("Other", "Items", 0));
}

// The constructor call runs in a child process, where the fatal check ends it with the expected
// message.
TEST(SerializerDeathTest, NullNode) {
  EXPECT_DEATH(SerializerImpl(NamespaceMap(), nullptr), "Node cannot be null");
}

// Near 1e8 neighbouring floats are 8 apart, so 99999999 is already stored as 100000000 and gets an
// exponent, while 12345678 is exact and stays plain. Negative zero keeps its sign.
TEST(FloatTextTest, ShortestRoundTrip) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {{0.25f, "0.25"},         {-0.0f, "-0"},          {0, "0"},
               {3e38f, "3e+38"},        {99999999.0f, "1e+08"}, {12345678.0f, "12345678"},
               {1.0f / 3, "0.33333334"}};
  for (const Case& c : cases) EXPECT_EQ(FloatText(c.value), c.text);
}

}  // namespace
}  // namespace xml
}  // namespace pixform
