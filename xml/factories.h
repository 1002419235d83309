// The only way to create and release readers and writers.
//
// Threads: a reader or writer belongs to one thread at a time; readers and
// writers on different threads are independent. They write and read
// numbers in the "C" locale on their own thread whatever the process
// locale, so nothing done here on one thread changes how another thread's
// readers and writers treat numbers. Two effects are still process-wide,
// as before: the writer factories and the buffer reader set the process
// locale to "C" (SetCLocale), which a host's own locale-dependent code on
// any thread then sees; and the first file reader switches TinyXML's
// white-space condensing off for every later parse (a buffer parse running
// on another thread at that moment may still condense). A host that wants
// both settled calls SetCLocale and opens a file reader at start-up.
#ifndef LOOMWIRE_XML_FACTORIES_H_
#define LOOMWIRE_XML_FACTORIES_H_

#include <iosfwd>

#include <loomwire/platform/export.h>
#include <loomwire/platform/utilities.h>
#include <loomwire/xml/serialization.h>

namespace veltro {

// A reader of the file at `path`, or null when it cannot be opened or
// parsed. Switches TinyXML's white-space condensing off for the process.
LOOMWIRE_EXPORT IXMLInput* Get_IXMLInput(
    const veltro::utils::veltro_ustring& path);
// The same; the second string has no effect.
LOOMWIRE_EXPORT IXMLInput* Get_IXMLInput(
    const veltro::utils::veltro_ustring& path,
    const veltro::utils::veltro_ustring& unused);
// A reader of at most `length` bytes of text (less at a zero byte); never
// null, parse errors are reported through IXMLError. Sets the "C" locale.
LOOMWIRE_EXPORT IXMLInput* Get_IXMLInput(const unsigned char* buffer,
                                         int length);

// A writer whose document goes to `stream` (unindented) when released;
// the caller keeps the stream alive until then. Null writes nothing.
// Sets the "C" locale. Never null.
LOOMWIRE_EXPORT IXMLOutput* Get_IXMLOutput(
    std::ostream* stream,
    const veltro::utils::veltro_ustring& root_name,
    const veltro::utils::veltro_ustring& namespace_uri,
    const veltro::utils::veltro_ustring& prefix);
// A writer whose document replaces the file at `path` (indented) when
// released; an empty path writes nothing. Sets the "C" locale. Never null.
LOOMWIRE_EXPORT IXMLOutput* Get_IXMLOutput(
    const veltro::utils::veltro_ustring& path,
    const veltro::utils::veltro_ustring& root_name,
    const veltro::utils::veltro_ustring& namespace_uri,
    const veltro::utils::veltro_ustring& prefix);

// Destroy the object and null the caller's pointer; a null argument or a
// pointer to null does nothing. Releasing a writer writes its document.
LOOMWIRE_EXPORT void End_IXMLInput(IXMLInput** reader);
LOOMWIRE_EXPORT void End_IXMLOutput(IXMLOutput** writer);

}  // namespace veltro

#endif  // LOOMWIRE_XML_FACTORIES_H_
