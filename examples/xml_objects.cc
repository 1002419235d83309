// Objects written to XML and read back by type through the class registry.
//
//   xml_objects FILE
//
// Writes a shelf of two kinds of objects to FILE, reads it back creating
// each object from the class registered for its element, and checks that
// every value survived.
#include <loomwire/xml/class_registry.h>
#include <loomwire/xml/factories.h>
#include <loomwire/xml/serialization.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using veltro::IXMLInput;
using veltro::IXMLOutput;
using veltro::IXMLSerializableObject;
using veltro::XMLClassInfo;
using veltro::utils::veltro_ustring;

// Each class has one record of static storage duration: it registers the
// class under "namespace:element" for the program's whole life.
class Book : public IXMLSerializableObject {
 public:
  static const XMLClassInfo kInfo;
  const XMLClassInfo* GetClassInfo() override { return &kInfo; }
  bool Write(IXMLOutput* out) override {
    out->WriteAttribute(u"title", title);
    out->WriteValue(u"urn:example:shelf:pages", pages);
    return true;
  }
  // False when a value is missing: ReadByType then destroys the object.
  bool Read(IXMLInput* in) override {
    return in->ReadAttribute(u"title", title) &&
           in->ReadValue(u"urn:example:shelf:pages", pages);
  }
  veltro_ustring title;
  int pages = 0;
};
const XMLClassInfo
    Book::kInfo("Book", "Book", "urn:example:shelf", nullptr, 1, [] {
      return static_cast<IXMLSerializableObject*>(new Book);
    });

class Map : public IXMLSerializableObject {
 public:
  static const XMLClassInfo kInfo;
  const XMLClassInfo* GetClassInfo() override { return &kInfo; }
  bool Write(IXMLOutput* out) override {
    out->WriteValue(u"urn:example:shelf:scale", scale);
    return true;
  }
  bool Read(IXMLInput* in) override {
    return in->ReadValue(u"urn:example:shelf:scale", scale);
  }
  double scale = 0;
};
const XMLClassInfo
    Map::kInfo("Map", "Map", "urn:example:shelf", nullptr, 2, [] {
      return static_cast<IXMLSerializableObject*>(new Map);
    });

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const veltro_ustring path(argv[1]);

  Book book;
  book.title = veltro_ustring("Rivers & <Roads>");
  book.pages = 412;
  Map map;
  map.scale = 25000.5;

  // The document goes to the file when the writer is released. Its root is
  // in the default namespace urn:example:shelf.
  IXMLOutput* writer =
      veltro::Get_IXMLOutput(path, u"Shelf", u"urn:example:shelf", u"");
  writer->SetWriteVersionString(u"1.0");
  for (IXMLSerializableObject* object :
       std::vector<IXMLSerializableObject*>{&book, &map}) {
    // ReadByType reads the first child of an element: one slot per object.
    writer->BeginNode(u"urn:example:shelf:slot");
    writer->Write(object);
    writer->EndNode(u"urn:example:shelf:slot");
  }
  veltro::End_IXMLOutput(&writer);

  IXMLInput* reader = veltro::Get_IXMLInput(path);
  if (!reader) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<std::unique_ptr<IXMLSerializableObject>> objects;
  if (reader->BeginNode(u"urn:example:shelf:Shelf") &&
      reader->BeginNode(u"urn:example:shelf:slot")) {
    do {
      IXMLSerializableObject* object = nullptr;
      if (reader->ReadByType(&object))
        objects.emplace_back(object);  // the caller owns what it creates
    } while (reader->NextSibling(u"slot"));
    reader->EndNode(u"slot");
    reader->EndNode(u"Shelf");
  }
  veltro::End_IXMLInput(&reader);

  Book* read_book =
      objects.size() == 2 ? dynamic_cast<Book*>(objects[0].get()) : nullptr;
  Map* read_map =
      objects.size() == 2 ? dynamic_cast<Map*>(objects[1].get()) : nullptr;
  if (!read_book || !read_map || read_book->title != book.title ||
      read_book->pages != 412 || read_map->scale != 25000.5) {
    std::fprintf(stderr, "the objects did not come back\n");
    return 1;
  }
  std::printf("read back: Book '%s' (%d pages), Map 1:%g\n",
              read_book->title.utf8().c_str(), read_book->pages,
              read_map->scale);
  return 0;
}
