#pragma once

#include <string>
#include <vector>

#include "platform/input/event_poster.h"

namespace lumi::test {

// Records every post as a line ("move 10 20", "button 1 down", "key 50 up", "warp 5 5").
class FakeEventPoster final : public platform::EventPoster {
  public:
    bool isAvailable = true;
    std::vector<std::string> posts;

    bool available() const override { return isAvailable; }
    bool moveTo(double x, double y) override { return record("move " + num(x) + " " + num(y)); }
    bool button(int b, bool down) override {
        return record("button " + std::to_string(b) + (down ? " down" : " up"));
    }
    bool key(int k, bool down) override {
        return record("key " + std::to_string(k) + (down ? " down" : " up"));
    }
    bool warp(double x, double y) override { return record("warp " + num(x) + " " + num(y)); }

  private:
    static std::string num(double v) {
        auto s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
        return s;
    }
    bool record(std::string line) {
        if (!isAvailable) return false;
        posts.push_back(std::move(line));
        return true;
    }
};

}  // namespace lumi::test
