// The items of a copier run checked against a plain model of the rules: every item compared with every earlier one.
#include "tools/copier/copy_items.h"

#include <gtest/gtest.h>

#include <list>
#include <random>
#include <string>
#include <vector>

namespace {

// Whether `inner` is `outer` or lies inside it (both normal).
bool is_within(const std::string& inner, const std::string& outer) {
  return inner.compare(0, outer.size(), outer) == 0 && (inner.size() == outer.size() || inner[outer.size()] == '/');
}

// The rules of run_items, item by item against every earlier one, for items that are all normal and safe.
std::vector<RunItem> model_items(const std::vector<std::string>& interrupted, const std::vector<std::string>& listed) {
  struct Candidate {
    RunItem item;
    bool interrupted;
  };
  std::list<Candidate> run;
  for (const std::vector<std::string>* list : {&interrupted, &listed}) {
    const bool from_journal = list == &interrupted;
    for (const std::string& name : *list) {
      auto holder = run.begin();
      while (holder != run.end() && !is_within(name, holder->item.name)) ++holder;
      if (holder != run.end()) {
        if (from_journal && name != holder->item.name) {
          holder->item.nested.push_back(name);
          RunItem inner{name, {}};
          for (auto it = run.begin(); it != holder; ++it) {
            if (it->interrupted && is_within(it->item.name, name)) inner.nested.push_back(it->item.name);
          }
          run.insert(holder, Candidate{std::move(inner), true});
        }
        continue;
      }
      Candidate merged{RunItem{name, {}}, from_journal};
      for (auto it = run.begin(); it != run.end();) {
        if (!is_within(it->item.name, name)) {
          ++it;
        } else if (!it->interrupted) {
          it = run.erase(it);
        } else {
          merged.item.nested.push_back(it->item.name);
          ++it;
        }
      }
      run.push_back(std::move(merged));
    }
  }
  std::vector<RunItem> items;
  for (Candidate& candidate : run) items.push_back(std::move(candidate.item));
  return items;
}

std::string shown(const std::vector<RunItem>& items) {
  std::string text;
  for (const RunItem& item : items) {
    text += item.name + " {";
    for (const std::string& nested : item.nested) text += " " + nested;
    text += " }\n";
  }
  return text;
}

// Runs of a journal and a list of paths of up to three names drawn from a few, so that items hold, repeat and lie
// inside each other in every order: the run's items, their order and what each takes in are the model's.
TEST(CopyItems, RunsAreTheModelsWhateverHoldsWhat) {
  std::mt19937 random(20240611);
  const char* names[] = {"a", "b", "ab"};
  const auto path = [&] {
    std::string text = names[random() % 3];
    for (unsigned depth = random() % 3; depth > 0; --depth) text += std::string("/") + names[random() % 3];
    return text;
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> interrupted(random() % 8), listed(random() % 12);
    for (std::string& item : interrupted) item = path();
    for (std::string& item : listed) item = path();
    int refused = 0;
    const std::vector<RunItem> items = run_items(interrupted, listed, {}, &refused);
    EXPECT_EQ(refused, 0);
    ASSERT_EQ(shown(items), shown(model_items(interrupted, listed))) << "round " << round;
  }
}

}  // namespace
