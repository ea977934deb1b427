#pragma once
// A process made by fork() has one thread, the one that forked: every thread a module started
// belongs to the parent, and work handed to one of them never ends in the child. The program only
// forks to start another program, but a test that forks goes on running the code, so every module
// that keeps threads of its own follows this one rule:
// - it adds its hooks here once, before it starts its first thread;
// - `hold` takes the lock its threads share (held only briefly), so that the fork happens between
//   two of their steps and the child never inherits it taken by a thread it does not have;
//   `release` gives it back, in the parent and in the child;
// - `forget` runs in the child, with the lock held, and drops what the parent's threads were to do,
//   so that the child's first ask starts threads of its own.
// Hooks are held in the order they were added, released and forgotten in that order.
struct PsxForkHooks {
  void (*hold)();
  void (*release)();
  void (*forget)();
};

// Adds a module's hooks (a static table: it is kept, not copied). Adding the same table again does
// nothing.
void psx_fork_rule_add(const PsxForkHooks *hooks);

// How many forks stand between the process that started the program and this one (0 there): what a
// test looks at to tell the child's state from its parent's.
unsigned psx_fork_generation();
