// Keyboard state the desktop model holds beside the system's own layouts:
// table layouts (what each character key types under each modifier state),
// which of them is current, where the system's keyboard configuration is
// read from, and a count of the translations served, as a system trace would
// show them.
//
// Everything here is used on the main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace desktop {

class TableLayout {
 public:
  static constexpr uint16_t keyCount = 51;   // key codes 0 to 50
  static constexpr uint8_t stateCount = 4;   // none, Command, Shift, Command and Shift

  // What the key types under the state; none for a failed translation.
  using Entry = std::optional<std::u16string>;

  const Entry& at(uint16_t keyCode, uint8_t state) const { return entries_[keyCode][state]; }
  void set(uint16_t keyCode, uint8_t state, Entry entry) { entries_[keyCode][state] = std::move(entry); }

 private:
  std::array<std::array<Entry, stateCount>, keyCount> entries_;
};

class Keyboard {
 public:
  // Installs or replaces the table layout named `id`.
  void install(const std::string& id, std::shared_ptr<const TableLayout> layout);
  // The table layout named `id`, or null.
  std::shared_ptr<const TableLayout> layout(std::string_view id) const;

  // Makes a table layout current (none: back to the system's layout). False,
  // changing nothing, when no table layout has that name.
  bool setCurrent(const std::optional<std::string>& id);
  // The current table layout, or null when the system's layout is current.
  std::shared_ptr<const TableLayout> current() const;

  // The file that holds the system's keyboard configuration.
  const std::string& configurationFile() const { return configurationFile_; }
  void setConfigurationFile(std::optional<std::string> path);

  uint64_t translations() const { return translations_; }
  void countTranslation() { ++translations_; }

 private:
  std::map<std::string, std::shared_ptr<const TableLayout>, std::less<>> layouts_;
  std::optional<std::string> current_;
  std::string configurationFile_ = defaultConfigurationFile;
  uint64_t translations_ = 0;

  static constexpr const char* defaultConfigurationFile = "/etc/default/keyboard";
};

// The one keyboard of the process. Never destroyed.
Keyboard& keyboard();

}  // namespace desktop
