// The writer's number texts are what the printf formats of the format table
// print: integers take a faster road than printf, and must not drift from it.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <string>
#include <type_traits>

#include "loomwire/xml/typed_value.h"

namespace veltro {
namespace {

// printf's view of a value: default promotions, and a char as a signed
// number whatever the platform's char signedness.
template <typename T>
auto PrintArgument(T value) {
  if constexpr (std::is_same_v<T, char>)
    return static_cast<int>(static_cast<signed char>(value));
  else if constexpr (std::is_same_v<T, float>)
    return static_cast<double>(value);
  else
    return value;
}

template <typename T>
void ExpectPrintfForms(std::initializer_list<T> values) {
  for (T value : values) {
    char expected[64];
    std::snprintf(expected, sizeof expected, NumberFormat<T>::kPrint,
                  PrintArgument(value));
    const NumberText text(value);
    EXPECT_EQ(std::string(text.data(), text.size()), expected)
        << NumberFormat<T>::kPrint;
  }
}

template <typename T>
void ExpectIntegerForms() {
  using limits = std::numeric_limits<T>;
  ExpectPrintfForms<T>({limits::min(), limits::max(), T(0), T(1),
                        static_cast<T>(limits::max() / 3), static_cast<T>(-1)});
}

TEST(TypedValueTest, NumberTextsMatchTheirPrintfFormats) {
  std::setlocale(LC_ALL, "C");
  ExpectIntegerForms<int>();
  ExpectIntegerForms<unsigned int>();
  ExpectIntegerForms<long>();
  ExpectIntegerForms<unsigned long>();
  ExpectIntegerForms<short>();
  ExpectIntegerForms<unsigned short>();
  ExpectIntegerForms<char>();
  ExpectIntegerForms<unsigned char>();
  const double inf = std::numeric_limits<double>::infinity();
  ExpectPrintfForms<double>({0.1, 1.0 / 3, 100, 1e20, 1e13, -1.5e-300,
                             std::numeric_limits<double>::lowest(), inf,
                             std::nan("")});
  ExpectPrintfForms<float>(
      {0.1f, 3.14159265f, 1e7f, -1e-30f, std::numeric_limits<float>::max()});

  for (unsigned long id :
       {0ul, 42ul, std::numeric_limits<unsigned long>::max()}) {
    char expected[64];
    std::snprintf(expected, sizeof expected, kIdentifierFormat, id);
    const NumberText text = NumberText::Identifier(id);
    EXPECT_EQ(std::string(text.data(), text.size()), expected);
  }
}

}  // namespace
}  // namespace veltro
