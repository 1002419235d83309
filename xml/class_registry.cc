#include "loomwire/xml/class_registry.h"

#include <map>
#include <mutex>

namespace veltro {
namespace {

using Registry = std::map<std::string, XMLClassInfo*>;

// Zero-initialized before any dynamic initialization runs, so records
// constructed during static initialization of any translation unit find it
// in a defined state.
Registry* g_registry = nullptr;

// Guards g_registry. Made on first use and never destroyed, so records of
// static storage duration may register and unregister in any order.
std::mutex& RegistryMutex() {
  static std::mutex* const mutex = new std::mutex();
  return *mutex;
}

// The caller holds RegistryMutex.
Registry& GetRegistry() {
  if (!g_registry)
    g_registry = new Registry();
  return *g_registry;
}

}  // namespace

XMLClassInfo::XMLClassInfo(const char* class_name,
                           const char* element_name,
                           const char* namespace_uri,
                           const XMLClassInfo* base_class,
                           unsigned long tag,
                           Factory factory)
    : class_name_(class_name),
      element_name_(element_name),
      namespace_(namespace_uri),
      tag_(tag),
      base_class_(base_class),
      factory_(factory) {
  expanded_name_.reserve(namespace_.size() + 1 + element_name_.size());
  expanded_name_.append(namespace_).append(1, ':').append(element_name_);
  std::lock_guard<std::mutex> lock(RegistryMutex());
  GetRegistry()[expanded_name_] = this;
}

XMLClassInfo::~XMLClassInfo() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  if (!g_registry)
    return;
  // The entry goes whichever record it points to: a later record with the
  // same name is unregistered too.
  g_registry->erase(expanded_name_);
  if (g_registry->empty()) {
    delete g_registry;
    g_registry = nullptr;
  }
}

XMLClassInfo* XMLClassInfo::Lookup(const std::string& expanded_name) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry& registry = GetRegistry();
  auto it = registry.find(expanded_name);
  return it == registry.end() ? nullptr : it->second;
}

IXMLSerializableObject* XMLClassInfo::CreateObject() const {
  return factory_ ? factory_() : nullptr;
}

}  // namespace veltro
