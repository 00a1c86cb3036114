// Box<T>: a value-semantic owning pointer for recursive or large members of plain value types
// (a repeat's body region, for instance). Copying a Box copies the pointee, == compares the
// pointees, and a Box is never empty except after being moved from. T may be incomplete where
// Box<T> is declared; it must be complete where a Box is created, copied, compared or destroyed.
//
// Depth is input: a region whose operations hold regions whose operations hold regions, a million
// levels deep, must copy, compare and be destroyed like a shallow one. Done naively each of the
// three recurses once per level through T's own copy, == and destructor, and overflows the native
// stack. So the outermost Box operation on a thread becomes a driver with a work list: a Box met
// while a driver of the same kind is at work does not descend but hands its pointee to the
// driver, which deals with the pointees one at a time. The stack then holds one level, whatever
// the depth, and the work list grows with the number of boxes waiting (at most all of them).
//
//  - Destroying: a nested Box passes its node to the driver, which deletes the nodes in turn.
//  - Copying: a nested Box takes a node with room for a T at once (so that moving the Box while
//    its enclosing T is still being built moves nothing the driver waits for) and the driver
//    copies the source into it later. A Box whose copy has not been made yet is only ever seen
//    by the copy that is building it. Which nodes still wait is kept by the driver (a set beside
//    its work list), not in the nodes: a node is the T's storage alone.
//  - Comparing: a nested comparison answers "equal" and leaves the pair to the driver; the driver
//    returns false as soon as any pair differs.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vorn::support {

template <class T>
class Box {
 public:
  Box(T value) : node_(Node::make(std::move(value))) {}  // NOLINT: implicit by design
  Box(const Box& other) : node_(copy_of(*other.node_)) {}
  Box(Box&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  Box& operator=(const Box& other) {
    if (this != &other) *this = Box(other);
    return *this;
  }
  Box& operator=(Box&& other) noexcept {
    if (this != &other) {
      release(std::exchange(node_, std::exchange(other.node_, nullptr)));
    }
    return *this;
  }
  ~Box() { release(node_); }

  [[nodiscard]] const T& operator*() const noexcept { return node_->value(); }
  [[nodiscard]] T& operator*() noexcept { return node_->value(); }
  [[nodiscard]] const T* operator->() const noexcept { return &node_->value(); }
  [[nodiscard]] T* operator->() noexcept { return &node_->value(); }

  friend bool operator==(const Box& left, const Box& right) {
    const T& a = left.node_->value();
    const T& b = right.node_->value();
    if (std::vector<Pair>* pending = comparing()) {
      pending->emplace_back(&a, &b);
      return true;
    }
    std::vector<Pair> work;
    Driver<std::vector<Pair>> driver(comparing(), work);
    if (&a != &b && !(a == b)) return false;
    while (!work.empty()) {
      const auto [x, y] = work.back();
      work.pop_back();
      if (x != y && !(*x == *y)) return false;
    }
    return true;
  }

 private:
  // Room for a T, built now or by the copying driver (which knows the nodes it has yet to build).
  struct Node {
    alignas(T) std::byte storage[sizeof(T)];

    template <class... Arguments>
    static Node* make(Arguments&&... arguments) {
      std::unique_ptr<Node> node(new Node);
      node->build(std::forward<Arguments>(arguments)...);
      return node.release();
    }
    template <class... Arguments>
    void build(Arguments&&... arguments) {
      ::new (static_cast<void*>(storage)) T(std::forward<Arguments>(arguments)...);
    }
    T& value() noexcept { return *std::launder(reinterpret_cast<T*>(storage)); }
    const T& value() const noexcept { return *std::launder(reinterpret_cast<const T*>(storage)); }
    // Destroys the pointee (its nested boxes hand their nodes to the destroying driver) and frees
    // the node. Only for a built node.
    static void destroy(Node* node) noexcept {
      node->value().~T();
      delete node;
    }
  };
  using Pair = std::pair<const T*, const T*>;
  using Copy = std::pair<Node*, const T*>;  // a node to build, and what to copy into it
  // A copying driver's work: the nodes to build in turn, and those of them still wanted (a node
  // whose Box went away before the driver came to it leaves the set, and is freed unbuilt).
  struct CopyWork {
    std::vector<Copy> pending;
    std::unordered_set<Node*> unbuilt;
  };

  // Each kind of walk has one driver per thread at a time; the thread-local pointer names its
  // work list, which lives on the driver's stack.
  static std::vector<Node*>*& destroying() noexcept {
    thread_local std::vector<Node*>* pending = nullptr;
    return pending;
  }
  static CopyWork*& copying() noexcept {
    thread_local CopyWork* pending = nullptr;
    return pending;
  }
  static std::vector<Pair>*& comparing() noexcept {
    thread_local std::vector<Pair>* pending = nullptr;
    return pending;
  }
  // Makes `work` the thread's work list of its kind for the driver's lifetime.
  template <class Work>
  struct Driver {
    Work*& current;
    Driver(Work*& slot, Work& work) noexcept : current(slot) { current = &work; }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    ~Driver() { current = nullptr; }
  };

  static void release(Node* node) noexcept {
    if (node == nullptr) return;
    if (CopyWork* copy = copying(); copy != nullptr && copy->unbuilt.erase(node) != 0) {
      // Still waiting for the copying driver, which frees it when it comes to it.
      return;
    }
    if (std::vector<Node*>* pending = destroying()) {
      try {
        pending->push_back(node);
        return;
      } catch (...) {
        // No room to defer: destroy it here, one level deeper on the stack.
      }
      Node::destroy(node);
      return;
    }
    std::vector<Node*> work;
    Driver<std::vector<Node*>> driver(destroying(), work);
    Node::destroy(node);
    while (!work.empty()) {
      Node* next = work.back();
      work.pop_back();
      Node::destroy(next);
    }
  }

  static Node* copy_of(const Node& source) {
    if (CopyWork* copy = copying()) {
      std::unique_ptr<Node> node(new Node);
      copy->pending.reserve(copy->pending.size() + 1);
      copy->unbuilt.insert(node.get());
      copy->pending.emplace_back(node.get(), &source.value());  // room reserved: cannot throw
      return node.release();
    }
    CopyWork work;
    Driver<CopyWork> driver(copying(), work);
    std::unique_ptr<Node, Deleter> root;
    Node* building = nullptr;
    try {
      root.reset(Node::make(source.value()));
      while (!work.pending.empty()) {
        building = work.pending.back().first;
        const T& from = *work.pending.back().second;
        work.pending.pop_back();
        if (!work.unbuilt.contains(building)) {
          delete building;  // its Box went away
        } else {
          building->build(from);
          work.unbuilt.erase(building);
        }
        building = nullptr;
      }
    } catch (...) {
      // Unwind the partial copy first: its boxes that point at unbuilt nodes (the one that failed
      // included) only take them out of the set. Then the node that failed and every node still
      // waiting are owned by nobody.
      root.reset();
      delete building;
      for (const auto& [node, from] : work.pending) delete node;
      throw;
    }
    return root.release();
  }

  struct Deleter {
    void operator()(Node* node) const noexcept { release(node); }
  };

  Node* node_;
};

}  // namespace vorn::support
