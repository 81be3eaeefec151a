// imageApps: the picture apps, gathered on a worker thread and answered with
// a promise of plain objects.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "apps.h"
#include "exports.h"
#include "napi_helpers.h"

namespace {

struct AppsCall : sg::AsyncHandles {
  std::vector<PictureApp> apps;
  // False only when the gathering could not finish at all (memory ran out,
  // or the platform could not list the applications); the promise is then
  // rejected rather than answered with a partial list.
  bool gathered = false;
};

constexpr const char* notRead = "The apps for pictures were not read";

void execute(AppsCall& call) {
  // Nothing may escape into the host's thread pool.
  try {
    const std::unique_ptr<apps_platform::Platform> platform = apps_platform::openPlatform();
    call.apps = pictureApps(*platform);
    call.gathered = true;
  } catch (...) {
    call.apps.clear();
  }
}

// A failed call into JavaScript may leave an exception pending; the order of
// names is a nicety, so it never reaches the caller.
void clearException(napi_env env) {
  bool pending = false;
  napi_value ignored = nullptr;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) napi_get_and_clear_last_exception(env, &ignored);
}

// The host's collator for the order people read names in: Intl.Collator of
// the platform's locale (English, whose order is the root order, for none or
// one the host does not know), numbers by their value, accents told apart but
// not case. Its bound `compare`, or null when the host has no Intl; an
// exception on the way is cleared.
napi_value hostCollator(napi_env env, const std::string& locale) {
  const auto property = [env](napi_value object, const char* name) -> napi_value {
    napi_value value = nullptr;
    if (object == nullptr || napi_get_named_property(env, object, name, &value) != napi_ok) return nullptr;
    return value;
  };
  const auto cleared = [env]() -> napi_value {
    clearException(env);
    return nullptr;
  };
  napi_value global = nullptr;
  if (napi_get_global(env, &global) != napi_ok) return nullptr;
  napi_value collator = property(property(global, "Intl"), "Collator");
  napi_valuetype type = napi_undefined;
  if (collator == nullptr || napi_typeof(env, collator, &type) != napi_ok || type != napi_function) return cleared();

  // A tag the host cannot read (a RangeError) or has no data for is no order
  // of its own: ICU falls back to the root order there, not to the host's
  // default locale.
  std::string tag = "en";
  if (!locale.empty()) {
    napi_value requested = nullptr;
    napi_value supported = nullptr;
    napi_value argument = sg::string(env, locale);
    uint32_t count = 0;
    if (argument != nullptr && napi_create_array_with_length(env, 1, &requested) == napi_ok &&
        napi_set_element(env, requested, 0, argument) == napi_ok &&
        napi_call_function(env, collator, property(collator, "supportedLocalesOf"), 1, &requested, &supported) == napi_ok &&
        napi_get_array_length(env, supported, &count) == napi_ok && count > 0) {
      tag = locale;
    }
    cleared();
  }

  napi_value options = nullptr;
  napi_value numeric = nullptr;
  napi_value sensitivity = sg::string(env, "accent");
  napi_value arguments[2] = {sg::string(env, tag), nullptr};
  if (napi_create_object(env, &options) != napi_ok || napi_get_boolean(env, true, &numeric) != napi_ok ||
      sensitivity == nullptr || arguments[0] == nullptr ||
      napi_set_named_property(env, options, "numeric", numeric) != napi_ok ||
      napi_set_named_property(env, options, "sensitivity", sensitivity) != napi_ok) {
    return cleared();
  }
  arguments[1] = options;
  napi_value instance = nullptr;
  if (napi_new_instance(env, collator, 2, arguments, &instance) != napi_ok) return cleared();
  napi_value compare = property(instance, "compare");
  if (compare == nullptr || napi_typeof(env, compare, &type) != napi_ok || type != napi_function) return cleared();
  return compare;
}

// The collator of the last locale asked for, kept for the next call: making
// an Intl.Collator is costly, and the host frees what each one holds only
// well after its object is collected, so one made every call keeps native
// memory growing under steady use. The addon runs on the main thread alone,
// so one environment holds it at a time; its teardown lets it go.
struct KeptCollator {
  napi_env env = nullptr;
  std::string locale;
  napi_ref compare = nullptr;
};
KeptCollator kept;

void forgetCollator(void*) {
  if (kept.compare != nullptr) napi_delete_reference(kept.env, kept.compare);
  kept = {};
}

napi_value collatorFor(napi_env env, const std::string& locale) {
  if (kept.env == env && kept.compare != nullptr && kept.locale == locale) {
    napi_value compare = nullptr;
    if (napi_get_reference_value(env, kept.compare, &compare) == napi_ok && compare != nullptr) return compare;
  }
  napi_value compare = hostCollator(env, locale);
  if (compare == nullptr) return nullptr;
  napi_ref reference = nullptr;
  if (napi_create_reference(env, compare, 1, &reference) != napi_ok) return compare;
  if (kept.env != env) {
    // Once per environment: the hook empties the record, so the next one
    // adds its own.
    if (napi_add_env_cleanup_hook(env, forgetCollator, nullptr) != napi_ok) {
      napi_delete_reference(env, reference);
      return compare;
    }
  } else if (kept.compare != nullptr) {
    napi_delete_reference(env, kept.compare);
  }
  kept.env = env;
  kept.locale = locale;
  kept.compare = reference;
  return compare;
}

// Puts the apps after the default in the order people read their names, by
// the host's collator. The names are sorted as strings by the host's own
// sort, which is stable and copes with any comparator, and the apps follow
// their names. A name is known by the text its string reads back as (bytes
// that are not UTF-8 read back replaced); names that read back alike follow
// in the order they had, as the stable sort keeps them. Where the host cannot
// order them the apps keep their byte order.
void orderedForPeople(napi_env env, std::vector<PictureApp>& apps) {
  const size_t first = apps.empty() || !apps.front().isDefault ? 0 : 1;
  if (apps.size() - first < 2) return;
  napi_value compare = collatorFor(env, apps_platform::collationLocale());
  if (compare == nullptr) return;

  napi_value names = nullptr;
  std::unordered_map<std::string, std::vector<size_t>> byName;
  if (napi_create_array_with_length(env, apps.size() - first, &names) != napi_ok) return;
  for (size_t index = first; index < apps.size(); ++index) {
    napi_value name = sg::string(env, apps[index].name);
    std::string text;
    if (name == nullptr || napi_set_element(env, names, static_cast<uint32_t>(index - first), name) != napi_ok ||
        !sg::utf8Of(env, name, text)) {
      return;
    }
    byName[std::move(text)].push_back(index);
  }
  napi_value sort = nullptr;
  napi_value sorted = nullptr;
  if (napi_get_named_property(env, names, "sort", &sort) != napi_ok ||
      napi_call_function(env, names, sort, 1, &compare, &sorted) != napi_ok) {
    clearException(env);
    return;
  }

  // Every place is known before any app moves, so a failure on the way
  // leaves the apps as they were.
  std::vector<size_t> order;
  order.reserve(apps.size());
  if (first == 1) order.push_back(0);
  for (size_t index = first; index < apps.size(); ++index) {
    napi_value name = nullptr;
    std::string text;
    if (napi_get_element(env, names, static_cast<uint32_t>(index - first), &name) != napi_ok ||
        !sg::utf8Of(env, name, text)) {
      return;
    }
    const auto found = byName.find(text);
    if (found == byName.end() || found->second.empty()) return;
    order.push_back(found->second.front());
    found->second.erase(found->second.begin());
  }
  std::vector<PictureApp> ordered;
  ordered.reserve(apps.size());
  for (const size_t index : order) ordered.push_back(std::move(apps[index]));
  apps = std::move(ordered);
}

bool setString(napi_env env, napi_value object, const char* key, const std::string& text) {
  napi_value value = sg::string(env, text);
  return value != nullptr && napi_set_named_property(env, object, key, value) == napi_ok;
}

bool arrayOf(napi_env env, const std::vector<PictureApp>& apps, napi_value* array) {
  if (napi_create_array_with_length(env, apps.size(), array) != napi_ok) return false;
  for (size_t index = 0; index < apps.size(); ++index) {
    const PictureApp& app = apps[index];
    napi_value object = nullptr;
    if (napi_create_object(env, &object) != napi_ok) return false;
    if (!setString(env, object, "name", app.name) || !setString(env, object, "path", app.path)) return false;
    if (!app.icon.empty()) {
      napi_value icon = nullptr;
      if (napi_create_buffer_copy(env, app.icon.size(), app.icon.data(), nullptr, &icon) != napi_ok ||
          napi_set_named_property(env, object, "icon", icon) != napi_ok) {
        return false;
      }
    }
    if (napi_set_element(env, *array, static_cast<uint32_t>(index), object) != napi_ok) return false;
  }
  return true;
}

void complete(napi_env env, napi_status status, AppsCall& call) {
  napi_value array = nullptr;
  if (status == napi_ok && call.gathered) orderedForPeople(env, call.apps);
  if (status == napi_ok && call.gathered && arrayOf(env, call.apps, &array)) {
    napi_resolve_deferred(env, call.deferred, array);
    return;
  }
  napi_value message = nullptr;
  napi_value error = nullptr;
  napi_create_string_utf8(env, notRead, NAPI_AUTO_LENGTH, &message);
  napi_create_error(env, nullptr, message, &error);
  napi_reject_deferred(env, call.deferred, error);
}

// The work could not be made or queued: completing at once with a failure
// leaves the promise rejected before the caller sees it.
void refused(napi_env env, AppsCall& call) { complete(env, napi_generic_failure, call); }

}  // namespace

napi_value imageApps(napi_env env, napi_callback_info) {
  // Arguments are not read: whatever is passed changes nothing.
  napi_value promise = sg::startWork<AppsCall, execute, complete, refused>(env, std::make_unique<AppsCall>(), "imageApps");
  // The host makes a collator slowly (the first one reads ICU's collation
  // data): made or found here, while the worker gathers, it is the kept one
  // the completion takes, unless the locale changes in between.
  if (promise != nullptr) collatorFor(env, apps_platform::collationLocale());
  return promise;
}
