#pragma once
// One person, subject, class, group or room under one name. A KRÉTA file may write a teacher three ways
// ("Gulyás Zsuzsanna", the same with a non-breaking space, "GULYÁS ZSUZSANNA"); the collision check has
// always taken them for one person by their canonical form (canonical(), app/core/unicode_text.h), and
// every list, view, print and export must do the same, or a teacher's week falls apart into pieces.
//
// A name's identity is its name_key; the spelling an identity is shown with is the master data's (the
// first master spelling offered), else the spelling seen most often among those not written in capitals
// only, else the spelling seen most often (the first seen of equals): a clerk writes "Zsigmond Judit",
// a system export "ZSIGMOND JUDIT". Spellings are compared after clean_text, so a non-breaking space or a
// doubled blank is no spelling of its own. Only a name that cleans to nothing has no identity.
//
// Pure; any thread for a const object.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dorvas {

// The identity key of a name. For a name written in Latin letters it is canonical() (accents stripped,
// lower case, every run of other characters one blank), so "Gulyás Zsuzsanna" and "GULYAS  ZSUZSANNA"
// are one person. canonical() keeps only "a"-"z" and "0"-"9", which would leave nothing of "Владимир
// Иванов" or "王小明" and make every such name one identity; letters_key() (app/core/unicode_text.h)
// keeps the letters and digits of every script the same way, and a name with no letter or digit at all
// ("???", "–") is its own cleaned spelling. So the key is empty only for a name that cleans to nothing, and
// it equals canonical() whenever it is plain ASCII.
std::string name_key(std::string_view name);

class NameSpellings {
 public:
  // A master-data spelling of the name's identity; the first one offered for an identity wins.
  void add_master(std::string_view name);
  // A spelling seen in use (a card, an assignment, a placement), `times` times.
  void add_seen(std::string_view name, std::int64_t times = 1);

  // The spelling `name`'s identity is shown with; the cleaned `name` itself when the identity is unknown
  // or empty.
  std::string shown(std::string_view name) const;
  // The shown spelling when it differs from `name` as stored, else std::nullopt: what a stored name must
  // become.
  std::optional<std::string> rewrite(std::string_view name) const;
  // Every identity's shown spelling, in Hungarian order.
  std::vector<std::string> shown_names() const;

 private:
  struct Identity {
    std::optional<std::string> master;
    struct Sighting {
      std::int64_t times = 0;
      std::size_t order = 0;  // of first sight
      bool capitals_only = false;
    };
    // cleaned spelling -> how it was seen
    std::unordered_map<std::string, Sighting> seen;
    std::string shown;  // kept up to date by every add
  };
  // nullptr for a name that cleans to nothing
  Identity* identity_of(std::string_view name, std::string& cleaned);
  std::unordered_map<std::string, Identity> identities_;
  std::size_t sightings_ = 0;
};

// Whether a stored name is a spelling of one given name's identity, for the filters of views and prints.
// Remembers each stored spelling's answer, so a filter over thousands of rows folds each spelling once.
// A name that cleans to nothing matches only itself.
class SameNameAs {
 public:
  explicit SameNameAs(std::string_view name);
  bool operator()(std::string_view candidate) const;

 private:
  std::string name_;
  std::string key_;
  mutable std::unordered_map<std::string, bool> answers_;
};

}  // namespace dorvas
