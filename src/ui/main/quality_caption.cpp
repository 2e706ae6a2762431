#include "ui/main/quality_caption.h"

#include "core/stream/quality_profile_titles.h"

namespace lumi::ui {

std::string qualityCaption(const HostState& state) {
    if (state.profile == core::QualityProfile::auto_) {
        std::vector<core::AutoSummaryEntry> entries;
        for (const auto& receiver : state.receivers) {
            const auto* info = state.session(receiver.id);
            if (!info || !info->state.isStreaming() || !info->stats || !info->stats->effectiveProfile)
                continue;
            entries.push_back({receiver.name, *info->stats->effectiveProfile,
                               info->stats->planLink.value_or(info->stats->link)});
        }
        if (auto summary = core::autoSummary(entries)) return *summary;
    }
    return std::string(core::subtitle(state.profile));
}

}  // namespace lumi::ui
