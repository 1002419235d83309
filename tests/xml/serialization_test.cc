// The interfaces' binary layout and the two utilities.
#include "loomwire/xml/serialization.h"

#include <locale.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/test_server.h"
#include "loomwire/xml/factories.h"

namespace veltro {
namespace {

using S = utils::veltro_ustring;
using Bytes = std::vector<unsigned char>;

// The table slot of a virtual member under the Itanium C++ ABI (GCC and
// Clang on Linux): a member pointer to a virtual function holds one plus
// the slot's byte offset. Slots 0 and 1 are the two destructor entries.
template <typename M>
std::size_t Slot(M member) {
  // Such a pointer is a pair of words, the function part and an adjustment of `this`; the first
  // alone is looked at here.
  static_assert(sizeof(M) == 2 * sizeof(std::uintptr_t), "Itanium layout");
  std::uintptr_t raw;
  // Copied as bytes because C++ has no cast from a member pointer to an integer. With 8-byte
  // pointers, slot 2 lies at offset 16, so the word is 17 and (17 - 1) / 8 gives 2.
  std::memcpy(&raw, &member, sizeof(raw));
  EXPECT_EQ(raw & 1, 1u) << "not a virtual member";
  return (raw - 1) / sizeof(void*);
}

// Expects the members' slots to follow each other from slot 2 on.
void ExpectConsecutive(const std::vector<std::size_t>& slots) {
  // The number in the message counts from 0, so member #10 belongs in slot 12. A member inserted
  // in the middle shifts all that follow, and the first number reported shows where. A new virtual
  // member needs an entry at its place in the list.
  for (std::size_t i = 0; i < slots.size(); ++i)
    EXPECT_EQ(slots[i], i + 2) << "member #" << i;
}

// The cast picks one overload by its exact signature. `args` brings its own parentheses, which
// keep the commas of a parameter list from splitting the macro argument.
#define IN(R, name, args) \
  Slot(static_cast<R(IXMLInput::*) args>(&IXMLInput::name))
// Const members have a different pointer type, so the cast needs a form of its own.
#define INC(R, name, args) \
  Slot(static_cast<R(IXMLInput::*) args const>(&IXMLInput::name))
#define OUT(R, name, args) \
  Slot(static_cast<R(IXMLOutput::*) args>(&IXMLOutput::name))
#define OUTC(R, name, args) \
  Slot(static_cast<R(IXMLOutput::*) args const>(&IXMLOutput::name))

TEST(SerializationTest, ReaderOperationOrder) {
  // Callers compiled against the interface call by slot number, so this order must not be tidied.
  // It is not uniform: ReadAttribute has long before unsigned int, ReadValue has it after unsigned
  // char.
  ExpectConsecutive({
      IN(bool, GetCurrentNodeName, (S&)),
      IN(bool, GetCurrentNodeName, (S&, bool)),
      IN(S, GetPrefixedName, (const S&)),
      IN(S, GetExpandedName, (const S&)),
      IN(S, GetPrefix, (const S&)),
      IN(S, GetNamespace, (const S&)),
      IN(bool, ReadCurrentValue, (double&)),
      IN(bool, ReadCurrentValue, (float&)),
      IN(bool, ReadCurrentValue, (short&)),
      IN(bool, ReadCurrentValue, (unsigned short&)),
      IN(bool, ReadCurrentValue, (char&)),
      IN(bool, ReadCurrentValue, (int&)),
      IN(bool, ReadCurrentValue, (unsigned int&)),
      IN(bool, ReadCurrentValue, (unsigned long&)),
      IN(bool, ReadCurrentValue, (unsigned char&)),
      IN(bool, ReadCurrentValue, (long&)),
      IN(bool, ReadCurrentValue, (bool&)),
      IN(bool, ReadCurrentValue, (S&)),
      IN(bool, ReadRawCurrentValue, (S&)),
      IN(bool, ReadCurrentDateTimeValue, (S&)),
      IN(bool, BeginNode, (const S&)),
      IN(bool, BeginFirstChild, ()),
      IN(void, EndNode, (const S&)),
      IN(bool, NextSibling, (const S&)),
      IN(bool, NextSibling, ()),
      IN(bool, ReadAttribute, (const S&, S&)),
      IN(bool, ReadAttribute, (const S&, double&)),
      IN(bool, ReadAttribute, (const S&, float&)),
      IN(bool, ReadAttribute, (const S&, int&)),
      IN(bool, ReadAttribute, (const S&, short&)),
      IN(bool, ReadAttribute, (const S&, unsigned short&)),
      IN(bool, ReadAttribute, (const S&, char&)),
      IN(bool, ReadAttribute, (const S&, long&)),
      IN(bool, ReadAttribute, (const S&, unsigned int&)),
      IN(bool, ReadAttribute, (const S&, unsigned long&)),
      IN(bool, ReadAttribute, (const S&, unsigned char&)),
      IN(bool, ReadAttribute, (const S&, bool&)),
      IN(bool, ReadRawAttribute, (const S&, S&)),
      IN(bool, ReadDateTimeAttribute, (const S&, S&)),
      IN(bool, ReadIDAttribute, (const S&, unsigned long&)),
      IN(bool, ReadValue, (const S&, S&)),
      IN(bool, ReadValue, (const S&, double&)),
      IN(bool, ReadValue, (const S&, float&)),
      IN(bool, ReadValue, (const S&, int&)),
      IN(bool, ReadValue, (const S&, short&)),
      IN(bool, ReadValue, (const S&, unsigned short&)),
      IN(bool, ReadValue, (const S&, char&)),
      IN(bool, ReadValue, (const S&, unsigned int&)),
      IN(bool, ReadValue, (const S&, unsigned long&)),
      IN(bool, ReadValue, (const S&, unsigned char&)),
      IN(bool, ReadValue, (const S&, long&)),
      IN(bool, ReadValue, (const S&, bool&)),
      IN(bool, ReadValue, (const S&, Bytes&)),
      IN(bool, ReadRawValue, (const S&, S&)),
      IN(bool, ReadDateTimeValue, (const S&, S&)),
      IN(bool, Read, (IXMLSerializableObject*)),
      IN(bool, Read, (IXMLSerializableObject*, S)),
      IN(bool, Read, (IXMLSerializableObject**, const XMLClassInfo*)),
      IN(bool, ReadByType, (IXMLSerializableObject**)),
      IN(void, AddNamespaceAliases, (const std::map<S, S>&)),
      IN(void, SetClientValue, (void*)),
      INC(void*, GetClientValue, ()),
      IN(void, SetReadVersionString, (const S&)),
      INC(S, GetReadVersionString, ()),
  });
}

TEST(SerializationTest, ErrorAndObjectOperationOrder) {
  // These names are not overloaded, so their address can be taken without a cast.
  ExpectConsecutive({
      Slot(&IXMLError::NumErrors),
      Slot(&IXMLError::GetError),
  });
  ExpectConsecutive({
      Slot(&IXMLSerializableObject::GetClassInfo),
      Slot(&IXMLSerializableObject::Write),
      Slot(&IXMLSerializableObject::Read),
      Slot(&IXMLSerializableObject::ReadSubstitute),
      Slot(&IXMLSerializableObject::ShouldWrite),
  });
}

// Expands to the thirteen typed overloads in table order. `lead` is what stands before the value
// parameter: a name, or nothing.
#define OUT_TYPED(R, name, lead)                                              \
  OUT(R, name, (lead const S&)), OUT(R, name, (lead double)),                 \
      OUT(R, name, (lead float)), OUT(R, name, (lead int)),                   \
      OUT(R, name, (lead short)), OUT(R, name, (lead unsigned short)),        \
      OUT(R, name, (lead char)), OUT(R, name, (lead const char*)),            \
      OUT(R, name, (lead long)), OUT(R, name, (lead unsigned int)),           \
      OUT(R, name, (lead unsigned long)), OUT(R, name, (lead unsigned char)), \
      OUT(R, name, (lead bool))
// A macro because of its trailing comma: written directly in the call it would split the argument.
// Expanded, it lands inside the parentheses that OUT_TYPED puts around the parameters, where a
// comma does no harm.
#define NAME const S&,
#define NONE

TEST(SerializationTest, WriterOperationOrder) {
  // BeginNode takes eight value types in an order of its own, with const char* second, so it is
  // spelled out and not made with OUT_TYPED. Its nine overloads fill slots 2 to 10 and EndNode
  // slot 11, so the typed WriteAttribute group starts at 12.
  ExpectConsecutive({
      OUT(bool, BeginNode, (const S&)),
      OUT(bool, BeginNode, (const S&, const S&)),
      OUT(bool, BeginNode, (const S&, const char*)),
      OUT(bool, BeginNode, (const S&, double)),
      OUT(bool, BeginNode, (const S&, float)),
      OUT(bool, BeginNode, (const S&, int)),
      OUT(bool, BeginNode, (const S&, long)),
      OUT(bool, BeginNode, (const S&, unsigned long)),
      OUT(bool, BeginNode, (const S&, bool)),
      OUT(void, EndNode, (const S&)),
      OUT_TYPED(void, WriteAttribute, NAME),
      OUT(void, WriteRawAttribute, (const S&, const S&)),
      OUT(void, WriteIDAttribute, (const S&, unsigned long)),
      OUT(S, WriteNameSpace, (const S&)),
      OUT(S, WriteNameSpace, (const S&, const S&)),
      OUT_TYPED(void, WriteCurrentValue, NONE),
      OUT(void, WriteRawCurrentValue, (const S&)),
      OUT_TYPED(void, WriteValue, NAME),
      OUT(void, WriteValue, (const S&, const Bytes&)),
      OUT(void, WriteRawValue, (const S&, const S&)),
      OUT(bool, Write, (IXMLSerializableObject*)),
      OUT(bool, Write, (IXMLSerializableObject*, S)),
      OUT(S, GetXMLString, ()),
      OUT(void, SetClientValue, (void*)),
      OUTC(void*, GetClientValue, ()),
      OUT(void, SetSecondClientValue, (void*)),
      OUTC(void*, GetSecondClientValue, ()),
      OUT(void, SetWriteVersionString, (const S&)),
      OUTC(S, GetWriteVersionString, ()),
  });
}

TEST(SerializationTest, Xstr) {
  EXPECT_EQ(Xstr(S(u"\u00e9")), "\xC3\xA9");
  EXPECT_EQ(Xstr(S(u"")), "");
}

// Compiles the locale "de_DE.UTF-8" (decimal comma) into `dir` and points
// LOCPATH at it; false when the system cannot (no locale sources).
bool MakeDecimalCommaLocale(const loomwire_test::TempDir& dir) {
  // The directory goes to the shell in single quotes, so its path must not contain one.
  const std::string command = "localedef -i de_DE -f UTF-8 '" + dir.path() +
                              "/de_DE.UTF-8' >/dev/null 2>&1";
  // LOCPATH stays set whatever the result, because the caller's setlocale needs it to find the new
  // locale. Callers must unset it, also after a failure.
  setenv("LOCPATH", dir.path().c_str(), 1);
  return std::system(command.c_str()) == 0;
}

TEST(SerializationTest, WriterFormatsNumbersInTheCLocale) {
  // A locale with a decimal comma, compiled for this test; the system may
  // have none installed.
  loomwire_test::TempDir dir;
  // The compile must come first: setlocale can find the locale only once the files exist and
  // LOCPATH points to them.
  if (!MakeDecimalCommaLocale(dir) || !std::setlocale(LC_ALL, "de_DE.UTF-8")) {
    unsetenv("LOCPATH");
    GTEST_SKIP() << "no locale with a decimal comma available";
  }
  char comma[8];
  std::snprintf(comma, sizeof(comma), "%.1f", 0.5);
  // Proves that the decimal comma is really in force; without it the 0.5 expected below would show
  // nothing.
  ASSERT_STREQ(comma, "0,5");

  // The cast chooses the stream overload for a null argument. With no stream to write to, the text
  // is fetched through GetXMLString.
  IXMLOutput* writer =
      Get_IXMLOutput(static_cast<std::ostream*>(nullptr), u"R", u"", u"");
  writer->WriteValue(u"d", 0.5);
  // Asked for before the writer is ended, yet the text expected is a whole document with R closed.
  EXPECT_EQ(writer->GetXMLString().utf8(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>"
            "<R><d>0.5</d></R>");
  End_IXMLOutput(&writer);
  // The German locale is not put back: after the writer's use the whole process is in "C".
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");

  // Set again because the writer has already changed it, and SetCLocale would otherwise have
  // nothing to do.
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  SetCLocale();
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
  unsetenv("LOCPATH");
}

TEST(SerializationTest, NumbersIgnoreTheThreadsLocale) {
  // A thread of its own locale (uselocale) with a decimal comma: the
  // factories' process-wide "C" does not reach it, yet numbers in XML keep
  // their full stop, both ways.
  // Loaded through setlocale and copied: newlocale would keep a copy of
  // LOCPATH that it never frees.
  loomwire_test::TempDir dir;
  // Stays null when the locale could not be compiled or loaded, which is what the skip below
  // tests.
  locale_t comma = nullptr;
  if (MakeDecimalCommaLocale(dir) && std::setlocale(LC_ALL, "de_DE.UTF-8"))
    comma = duplocale(LC_GLOBAL_LOCALE);
  // Both resets come before the skip, so either way the process is back in "C" and LOCPATH is
  // gone. The copy in `comma` does not depend on them.
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  if (!comma)
    GTEST_SKIP() << "no locale with a decimal comma available";
  // Affects this thread alone and takes precedence over the process-wide locale. The previous one
  // is kept for the end of the test.
  const locale_t previous = uselocale(comma);
  char text[8];
  std::snprintf(text, sizeof(text), "%.1f", 0.5);
  EXPECT_STREQ(text, "0,5");

  IXMLOutput* writer =
      Get_IXMLOutput(static_cast<std::ostream*>(nullptr), u"R", u"", u"");
  writer->WriteValue(u"d", 0.5);
  writer->WriteValue(u"f", 2.25f);
  EXPECT_EQ(writer->GetXMLString().utf8(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>"
            "<R><d>0.5</d><f>2.25</f></R>");
  End_IXMLOutput(&writer);

  // Under a decimal comma, a scan that followed the thread's locale would stop at the full stop
  // and give 1 and 0 in place of 1.5 and 0.25.
  const std::string xml = "<R><d>1.5</d><f>0.25</f></R>";
  IXMLInput* reader =
      Get_IXMLInput(reinterpret_cast<const unsigned char*>(xml.data()),
                    static_cast<int>(xml.size()));
  double d = 0;
  float f = 0;
  ASSERT_TRUE(reader->BeginNode(u"R"));
  EXPECT_TRUE(reader->ReadValue(u"d", d));
  EXPECT_TRUE(reader->ReadValue(u"f", f));
  End_IXMLInput(&reader);
  // These values are exact in binary, so comparing for equality is sound.
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(f, 0.25f);

  // The thread's own locale is given back.
  std::snprintf(text, sizeof(text), "%.1f", 0.5);
  EXPECT_STREQ(text, "0,5");
  // The order matters: a locale must not be freed while the thread still uses it.
  uselocale(previous);
  freelocale(comma);
}

}  // namespace
}  // namespace veltro
