// Which lamp the installer stands under, told by the answers to "is your
// lamp lit?" while a set of the candidates is lit: a policy with no I/O.
//
// Each candidate counts the answers that speak against it (misses): a lit
// lamp against "Не горит", a dark one against "Горит", a blinking one
// against "Нет", every other one against "Да". The candidates with the
// fewest misses are the ones the answers fit; a question lights about half
// of them, so a person who never slips halves them with each answer, and a
// slip only moves the lamp one miss behind instead of losing it. When one
// lamp leads alone it blinks for "Это он?"; it is found once the installer
// said "Да" to it and every other candidate has at least `margin` misses
// more (2: the halving and the "Да"; each one above is one more answer, a
// check asked with the lamp lit and its closest rivals dark). A lone candidate is found at once:
// no answer could have gone wrong.
//
// Thread-safety: none; one search belongs to one job task.
#pragma once

#include <map>
#include <vector>

namespace web {

enum class Light { Dark, Lit, Unsure };  // Unsure: as found, too dim to count as lit

class LampSearch {
 public:
  struct Step {
    enum class Kind { Ask, Confirm, Found };
    Kind kind = Kind::Ask;
    // For Ask: the lamps to show lit (true) or dark (false) for the
    // question; the others keep what they show.
    std::map<int, bool> show;
    int unit = -1;  // for Confirm and Found
  };

  LampSearch(std::vector<int> candidates, int margin);

  // What to do next, given what every candidate shows now.
  Step next(const std::map<int, Light>& shown) const;
  // The answer to a question asked while the candidates showed shown.
  void answerLit(bool lit, const std::map<int, Light>& shown);
  // The answer to "Это он?" for unit.
  void answerSure(int unit, bool yes);
  // "Не знаю": every candidate is as likely as at the start.
  void startOver();
  // The unit is no candidate any more (it cannot be shown).
  void drop(int unit);

 private:
  // The candidates with the fewest misses, in ascending order.
  std::vector<int> leaders() const;

  const int margin_;
  const bool lone_;  // one candidate from the start: nothing to ask
  std::map<int, int> misses_;
  int confirmed_ = -1;  // the lamp the last "Да" was for, while it has no miss since
};

}  // namespace web
