// Network namespaces for tests that broadcast. A test that scans makes its
// own namespaces, joins them with veth pairs addressed from TEST-NET-1
// (192.0.2.0/24) and runs the scan and the responders on threads inside
// them, so nothing it sends can reach the machine's own networks. They are
// made with iproute2's `ip` and removed when the object goes, also when the
// test fails. Names carry the process id, so parallel tests never collide.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace testkit {

// Why network namespaces cannot be made here (not root, no `ip`, not
// permitted), or empty when they can.
std::string NetNamespacesUnavailable();

class NetNamespace {
 public:
  // A fresh namespace with its loopback up. Throws when it cannot be made.
  explicit NetNamespace(std::string_view tag);
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  const std::string& Name() const { return name_; }
  // Runs `ip -n NAME args…`; throws with ip's message when it fails.
  void Ip(const std::vector<std::string>& args) const;
  // Adds every address ("198.18.0.2/21") to dev with one run of ip.
  void AddAddresses(const std::string& dev, const std::vector<std::string>& addresses) const;

  // Runs fn on a thread of its own inside the namespace and returns its
  // result; sockets fn opens stay in the namespace after it returns.
  template <class F>
  auto Run(F&& fn) const -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    std::exception_ptr error;
    if constexpr (std::is_void_v<R>) {
      std::thread([&] {
        try {
          enter();
          fn();
        } catch (...) {
          error = std::current_exception();
        }
      }).join();
      if (error) std::rethrow_exception(error);
    } else {
      std::optional<R> result;
      std::thread([&] {
        try {
          enter();
          result.emplace(fn());
        } catch (...) {
          error = std::current_exception();
        }
      }).join();
      if (error) std::rethrow_exception(error);
      return std::move(*result);
    }
  }

 private:
  // Moves the calling thread into the namespace; throws when it cannot.
  void enter() const;

  std::string name_;
};

// Joins a and b with a veth pair, ifA in a with addrA ("192.0.2.1/28") and
// ifB in b with addrB, both up.
void LinkVeth(const NetNamespace& a, const std::string& ifA, const std::string& addrA, const NetNamespace& b,
              const std::string& ifB, const std::string& addrB);

}  // namespace testkit
