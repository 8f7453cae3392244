#pragma once
// The one container of the simulator: a singly linked list of records held by
// value, with 1-based positions and a cursor.

#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "util/Error.h"

namespace quarnix {

/// Singly linked list of records held by value.
///
/// Positions are 1-based.  `First`/`Next` iterate with a cursor kept in the
/// list (the cursor is the next node to be returned); `Get` places the cursor
/// on the node it returns, so a `Next` right after `Get(i)` returns element i
/// again.  Range-for iteration (`begin`/`end`) leaves the cursor alone.
///
/// Nodes are pooled: a node unlinked by `Remove`, `RemoveAt`, `RemoveLast` or
/// `Clear` goes onto this list's free list and is reused by the next `InsertAt`
/// or `Add`, which then assign the new value over the old one.  Once a list
/// has held its peak number of elements, no operation allocates: the cascade
/// pushes and pops particles on its stacks millions of times per run.  A
/// pooled node keeps its last value alive until it is reused or the list is
/// destroyed.  `Sort` relinks nodes and does not allocate either.
template <class T>
class List {
    struct Node {
        Node* next;
        T value;
    };

    template <class NodePtr, class Ref, class Ptr>
    class BasicIterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = Ptr;
        using reference = Ref;

        BasicIterator() = default;
        explicit BasicIterator(NodePtr node) : node_(node) {}

        reference operator*() const { return node_->value; }
        pointer operator->() const { return &node_->value; }
        BasicIterator& operator++() {
            node_ = node_->next;
            return *this;
        }
        BasicIterator operator++(int) {
            BasicIterator old = *this;
            node_ = node_->next;
            return old;
        }
        friend bool operator==(const BasicIterator& a, const BasicIterator& b) {
            return a.node_ == b.node_;
        }

    private:
        NodePtr node_ = nullptr;
    };

public:
    using value_type = T;
    using Iterator = BasicIterator<Node*, T&, T*>;
    using ConstIterator = BasicIterator<const Node*, const T&, const T*>;

    List() = default;
    ~List() {
        FreeChain(head_);
        FreeChain(free_);
    }

    /// Deep copy: the elements of `other` are added in order.  (Delegating to
    /// the default constructor makes the list complete first, so its
    /// destructor frees what was copied if an allocation failure unwinds.)
    List(const List& other) : List() { CopyFrom(other); }
    /// Deep copy, reusing this list's nodes where it can.
    List& operator=(const List& other) {
        CopyFrom(other);
        return *this;
    }
    /// Takes over the nodes (and the free list) of `other`, which is left empty.
    List(List&& other) noexcept { StealFrom(other); }
    List& operator=(List&& other) noexcept {
        if (this != &other) {
            FreeChain(head_);
            FreeChain(free_);
            StealFrom(other);
        }
        return *this;
    }

    int Count() const { return count_; }

    /// The head element, or null for an empty list; the cursor moves to the
    /// node after the head.
    T* First() {
        if (head_ == nullptr) {
            cursor_ = nullptr;
            return nullptr;
        }
        cursor_ = head_->next;
        return &head_->value;
    }

    /// The element at the cursor, or null at the end; advances the cursor.
    T* Next() {
        Node* node = cursor_;
        if (node == nullptr) return nullptr;
        cursor_ = node->next;
        return &node->value;
    }

    /// The i-th element (the head for i <= 1); the cursor is placed on that
    /// node itself.  The caller keeps 1 <= i <= Count(); beyond the end the
    /// result is null.
    T* Get(int i) {
        if (i > count_) {
            cursor_ = nullptr;
            return nullptr;
        }
        Node* node = head_;
        int links = i - 1;
        // Five links per iteration while at least five remain, then one at a time.
        while (links >= 5) {
            node = node->next->next->next->next->next;
            links -= 5;
        }
        while (links > 0) {
            node = node->next;
            --links;
        }
        cursor_ = node;
        return node != nullptr ? &node->value : nullptr;
    }

    /// Inserts a copy of `value` at position i: 1 before the head, Count() + 1
    /// after the tail, otherwise after node i - 1.  Returns the new count, or
    /// -1 (list unchanged) when i < 1 or i > Count() + 1.
    int InsertAt(int i, const T& value) {
        if (i < 1 || i > count_ + 1) return -1;
        Node* node = AcquireNode(value, kInsertAtAllocateError);
        if (i == 1) {
            node->next = head_;
            head_ = node;
            if (tail_ == nullptr) tail_ = node;
        } else if (i == count_ + 1) {
            node->next = nullptr;
            tail_->next = node;
            tail_ = node;
        } else {
            Node* before = NodeAt(i - 1);
            node->next = before->next;
            before->next = node;
        }
        return ++count_;
    }

    /// Appends a copy of `value` after the tail; returns the new count.
    int Add(const T& value) {
        Node* node = AcquireNode(value, kAddAllocateError);
        node->next = nullptr;
        if (tail_ == nullptr) {
            head_ = node;
        } else {
            tail_->next = node;
        }
        tail_ = node;
        return ++count_;
    }

    /// Unlinks the node holding `*element` (an element of this list, found by
    /// address from the head).  A pointer that is not an element of the list
    /// leaves it unchanged.
    void Remove(T* element) {
        Node* before = nullptr;
        Node* node = head_;
        while (node != nullptr && &node->value != element) {
            before = node;
            node = node->next;
        }
        if (node != nullptr) Unlink(before, node);
    }

    /// Removes the element at position i; returns the new count, or -1 when
    /// i <= 0 or i > Count().
    int RemoveAt(int i) {
        if (i <= 0 || i > count_) return -1;
        if (i == 1) {
            Unlink(nullptr, head_);
        } else {
            Node* before = NodeAt(i - 1);
            Unlink(before, before->next);
        }
        return count_;
    }

    /// Removes the tail element; returns the new count, or -1 when empty.
    int RemoveLast() {
        if (count_ == 0) return -1;
        return RemoveAt(count_);
    }

    /// Empties the list (its nodes go to the free list); returns 0.
    int Clear() {
        if (head_ != nullptr) {
            tail_->next = free_;
            free_ = head_;
        }
        head_ = tail_ = cursor_ = nullptr;
        count_ = 0;
        return 0;
    }

    /// Clears the list, then adds every element of `other` in order; returns
    /// the count.  Copying a list onto itself leaves it unchanged.
    int CopyFrom(const List& other) {
        if (&other == this) return count_;
        Clear();
        for (const Node* node = other.head_; node != nullptr; node = node->next) {
            Add(node->value);
        }
        return count_;
    }

    /// A copy of the element with the smallest key(element), a double; on equal
    /// keys the earlier element wins.  The search starts from 1e30: the caller
    /// keeps the list non-empty and the keys below 1e30 (otherwise the result
    /// is a default-constructed T).
    template <class Key>
    T FindNearest(Key&& key) const {
        double best_key = 1e30;
        const Node* best = nullptr;
        for (const Node* node = head_; node != nullptr; node = node->next) {
            const double k = key(static_cast<const T&>(node->value));
            if (k < best_key) {
                best_key = k;
                best = node;
            }
        }
        return best != nullptr ? best->value : T();
    }

    /// Orders the list by key(element), a double below 1e30: ascending, or
    /// descending when order == -1.  Returns the count.
    ///
    /// The order is that of a selection that repeatedly takes the element with
    /// the smallest key (the earlier one on ties) and appends it to the result,
    /// or, for descending order, inserts it at the front.  Ascending order is
    /// therefore the stable sort by key, and descending order its exact
    /// reverse (among equal keys, later elements come first).  The result is
    /// built here with a stable merge sort of the nodes, O(n log n), then
    /// reversed for descending order; nothing is allocated.
    template <class Key>
    int Sort(Key&& key, int order) {
        head_ = MergeSort(head_, count_, key);
        if (order == -1) head_ = Reverse(head_);
        tail_ = head_;
        if (tail_ != nullptr) {
            while (tail_->next != nullptr) tail_ = tail_->next;
        }
        cursor_ = nullptr;
        return count_;
    }

    Iterator begin() { return Iterator(head_); }
    Iterator end() { return Iterator(nullptr); }
    ConstIterator begin() const { return ConstIterator(head_); }
    ConstIterator end() const { return ConstIterator(nullptr); }

private:
    static constexpr const char* kInsertAtAllocateError = "# Error: List::InsertAt, Allocate error\n";
    static constexpr const char* kAddAllocateError = "# Error: List::Add, Allocate error\n";

    /// A node holding a copy of `value`: from the free list when one is there,
    /// newly allocated otherwise.  Its `next` is left for the caller to set.
    Node* AcquireNode(const T& value, const char* failure_message) {
        Node* node = free_;
        if (node == nullptr) return AllocateNode(value, failure_message);
        free_ = node->next;
        Assign(node->value, value);
        return node;
    }

    /// Cold path: a new node, or the end of the run when memory is exhausted.
    [[gnu::noinline]] static Node* AllocateNode(const T& value, const char* failure_message) {
        Node* node = new (std::nothrow) Node{nullptr, value};
        if (node == nullptr) Fatal(ExitStatus::OutOfMemory, failure_message);
        return node;
    }

    /// Assigns the whole record over a pooled node's old one.
    static void Assign(T& slot, const T& value) {
        if constexpr (std::is_copy_assignable_v<T>) {
            slot = value;
        } else {
            std::destroy_at(&slot);
            std::construct_at(&slot, value);
        }
    }

    /// The node at position i, 1 <= i <= count_.
    Node* NodeAt(int i) const {
        Node* node = head_;
        for (int k = 1; k < i; ++k) node = node->next;
        return node;
    }

    /// Unlinks `node` (whose predecessor is `before`, null for the head) and
    /// puts it on the free list.  A cursor resting on the node moves on to the
    /// node after it, so a `Next` still returns the following element.
    void Unlink(Node* before, Node* node) {
        if (before == nullptr) {
            head_ = node->next;
        } else {
            before->next = node->next;
        }
        if (tail_ == node) tail_ = before;
        if (cursor_ == node) cursor_ = node->next;
        node->next = free_;
        free_ = node;
        --count_;
    }

    static void FreeChain(Node* node) {
        while (node != nullptr) {
            Node* next = node->next;
            delete node;
            node = next;
        }
    }

    void StealFrom(List& other) {
        count_ = std::exchange(other.count_, 0);
        head_ = std::exchange(other.head_, nullptr);
        tail_ = std::exchange(other.tail_, nullptr);
        cursor_ = std::exchange(other.cursor_, nullptr);
        free_ = std::exchange(other.free_, nullptr);
    }

    static Node* Reverse(Node* node) {
        Node* reversed = nullptr;
        while (node != nullptr) {
            Node* next = node->next;
            node->next = reversed;
            reversed = node;
            node = next;
        }
        return reversed;
    }

    /// Stable bottom-up merge sort of the `n` nodes starting at `head` by
    /// ascending key; on equal keys the node from the earlier run goes first.
    template <class Key>
    static Node* MergeSort(Node* head, int n, Key& key) {
        for (int width = 1; width < n; width *= 2) {
            Node* rest = head;
            Node* merged_head = nullptr;
            Node* merged_tail = nullptr;
            while (rest != nullptr) {
                // Split off two runs of up to `width` nodes: a (earlier) and b.
                Node* a = rest;
                Node* b = Detach(a, width);
                rest = Detach(b, width);
                // Merge them, taking from a unless b's key is strictly smaller.
                while (a != nullptr || b != nullptr) {
                    Node* take;
                    if (b == nullptr ||
                        (a != nullptr && !(key(static_cast<const T&>(b->value)) <
                                           key(static_cast<const T&>(a->value))))) {
                        take = a;
                        a = a->next;
                    } else {
                        take = b;
                        b = b->next;
                    }
                    if (merged_tail == nullptr) {
                        merged_head = take;
                    } else {
                        merged_tail->next = take;
                    }
                    merged_tail = take;
                }
            }
            merged_tail->next = nullptr;
            head = merged_head;
        }
        return head;
    }

    /// Cuts the chain after at most `n` nodes from `node`; returns the remainder.
    static Node* Detach(Node* node, int n) {
        if (node == nullptr) return nullptr;
        for (int k = 1; k < n && node->next != nullptr; ++k) node = node->next;
        Node* rest = node->next;
        node->next = nullptr;
        return rest;
    }

    int count_ = 0;            ///< number of elements
    Node* head_ = nullptr;     ///< first node, null when empty
    Node* tail_ = nullptr;     ///< last node, null when empty
    Node* cursor_ = nullptr;   ///< next node `Next` returns
    Node* free_ = nullptr;     ///< pooled nodes, ready for reuse
};

}  // namespace quarnix
