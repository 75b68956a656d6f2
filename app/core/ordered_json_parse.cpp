#include "app/core/ordered_json_parse.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dorvas {
namespace {

using Json = nlohmann::ordered_json;

// Builds the value as the parser reports it. `open` holds the arrays and objects being read, each with
// the index of an object's keys; `slot` is where the next value goes.
class OrderedBuilder {
 public:
  explicit OrderedBuilder(Json& root) : slot_(&root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(Json::number_integer_t value) { return put(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
  bool number_float(Json::number_float_t value, const std::string&) { return put(value); }
  bool string(std::string& value) { return put(std::move(value)); }
  bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }

  bool start_object(std::size_t) {
    Json* object = place(Json::object());
    open_.push_back({object, {}});
    return true;
  }
  bool key(std::string& name) {
    Open& object = open_.back();
    const auto [found, fresh] = object.index.try_emplace(name, object.value->size());
    // The members live in the ordered map's vector; appending there skips its search for the key.
    auto& members = static_cast<Json::object_t::Container&>(*object.value->get_ptr<Json::object_t*>());
    if (fresh) members.emplace_back(std::move(name), nullptr);
    slot_ = &members[found->second].second;  // a key given again takes the later value in its first place
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Json* array = place(Json::array());
    open_.push_back({array, {}});
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Open {
    Json* value;
    std::unordered_map<std::string, std::size_t> index;  // an object's keys -> their place
  };

  // Stores `value` where it belongs: the slot a key named, the end of the open array, or the root.
  Json* place(Json value) {
    if (!open_.empty() && open_.back().value->is_array()) {
      open_.back().value->push_back(std::move(value));
      return &open_.back().value->back();
    }
    *slot_ = std::move(value);
    return slot_;
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }

  Json* slot_;
  std::vector<Open> open_;
};

}  // namespace

std::optional<nlohmann::ordered_json> parse_ordered_json(std::string_view text) {
  Json root;
  OrderedBuilder builder(root);
  if (!Json::sax_parse(text, &builder)) return std::nullopt;
  return root;
}

}  // namespace dorvas
