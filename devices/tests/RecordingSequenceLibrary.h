// A recording sequence-check library for the component's tests. The test program defines the 38
// library entries itself; each records its call (name and integer arguments) and then runs the
// script given for it, or, when none is given, either passes the call on to the real library
// (loaded by its path, as a real peer) or answers 0 leaving every output untouched.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sequence_test {

struct LibraryCall {
  std::string name;
  std::vector<long long> numbers;  // the integer arguments in order, the handle first
};

class RecordingLibrary {
 public:
  static RecordingLibrary& Instance();

  // true: unscripted calls reach the real library; false: they answer 0.
  void PassOn(bool toRealLibrary) { passOn_ = toRealLibrary; }
  bool PassesOn() const { return passOn_; }
  // Drops the record and every script.
  void Reset();

  // Scripts an entry: `entry` names its signature, `name` its symbol.
  template <typename R, typename... A, typename F>
  void Script(R (*)(A...), const std::string& name, F script) {
    scripts_[name] = std::function<R(A...)>(std::move(script));
  }
  void Unscript(const std::string& name) { scripts_.erase(name); }

  const std::vector<LibraryCall>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  // The calls of one entry, in order.
  std::vector<LibraryCall> CallsOf(const std::string& name) const;

  // The entries' side.
  template <typename R, typename... A>
  R Enter(const char* name, A... arguments) {
    calls_.push_back({name, {}});
    (Note(calls_.back(), arguments), ...);
    if (auto script = scripts_.find(name); script != scripts_.end()) {
      return std::any_cast<std::function<R(A...)>&>(script->second)(arguments...);
    }
    if (!passOn_) return R{};
    return Real<R>(name, arguments...);
  }
  // The real library's entry itself, for a script that fails some calls and passes the others on.
  template <typename R, typename... A>
  R Real(const char* name, A... arguments) {
    return reinterpret_cast<R (*)(A...)>(RealEntry(name))(arguments...);
  }

 private:
  template <typename T>
  static void Note(LibraryCall& call, T argument) {
    if constexpr (std::is_integral_v<T>) call.numbers.push_back(static_cast<long long>(argument));
  }
  void* RealEntry(const char* name);

  bool passOn_ = true;
  void* module_ = nullptr;
  std::map<std::string, std::any> scripts_;
  std::vector<LibraryCall> calls_;
};

}  // namespace sequence_test
