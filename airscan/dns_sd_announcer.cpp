/*
 * Announces one scanner service through avahi-daemon and picks another name when its own is taken.
 * Start builds the State and hands its address to avahi; from then on OnClient follows the daemon
 * and calls Publish, which fills and commits an entry group, and OnGroup reports the outcome or
 * publishes again under a new name. All callbacks work on that one State without a lock of their
 * own, so it has to outlive both the client and the poll thread.
 */
#include "dns_sd_announcer.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <cstdio>

namespace s120airscan {

struct DnsSdAnnouncer::State {
    Announcement announcement;
    // The name in use now. It starts as announcement.name and changes with each collision, while
    // the announcement keeps the name that was asked for.
    std::string name;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;

    void Publish(AvahiClient* c);
    static void OnClient(AvahiClient* c, AvahiClientState state, void* self);
    static void OnGroup(AvahiEntryGroup* g, AvahiEntryGroupState state, void* self);
};

void DnsSdAnnouncer::State::Publish(AvahiClient* c) {
    // The group is made once and used again after a reset, so a rename or a new run of the
    // daemon's registration does not create a second one.
    if (!group)
        group = avahi_entry_group_new(c, &OnGroup, this);
    if (!group) {
        std::fprintf(stderr, "s120-airscan: not announced: %s\n",
                     avahi_strerror(avahi_client_errno(c)));
        return;
    }
    // A group with entries already carries the service; adding it again would only collide with
    // itself.
    if (!avahi_entry_group_is_empty(group))
        return;
    AvahiStringList* txt = nullptr;
    // avahi_string_list_add puts each string at the front of the list, so walking backwards leaves
    // the keys in the announcement's order.
    for (auto it = announcement.txt.rbegin(); it != announcement.txt.rend(); ++it)
        txt = avahi_string_list_add(txt, it->c_str());
    const AvahiIfIndex interface =
        announcement.interfaceIndex > 0 ? announcement.interfaceIndex : AVAHI_IF_UNSPEC;
    const char* type = announcement.tls ? "_uscans._tcp" : "_uscan._tcp";
    int result = avahi_entry_group_add_service_strlst(group, interface, AVAHI_PROTO_UNSPEC,
                                                      AvahiPublishFlags(0), name.c_str(), type,
                                                      nullptr, nullptr, announcement.port, txt);
    // The entry group does not keep the list, so it is released here, before the result is looked
    // at and the paths part.
    avahi_string_list_free(txt);
    // The name is already taken on this host. The alternative for "Scanner" is "Scanner #2", then
    // "Scanner #3"; Publish calls itself until a name is accepted or another error comes up.
    if (result == AVAHI_ERR_COLLISION) {
        char* next = avahi_alternative_service_name(name.c_str());
        name = next;
        avahi_free(next);
        avahi_entry_group_reset(group);
        Publish(c);
        return;
    }
    // Adding only collects the entry; the commit starts the announcement. Whether the name holds
    // on the network is learnt later, in OnGroup.
    if (result >= 0)
        result = avahi_entry_group_commit(group);
    if (result < 0)
        std::fprintf(stderr, "s120-airscan: not announced: %s\n", avahi_strerror(result));
}

void DnsSdAnnouncer::State::OnGroup(AvahiEntryGroup* g, AvahiEntryGroupState state, void* cls) {
    auto* self = static_cast<State*>(cls);
    // This callback can run before avahi_entry_group_new has returned, when Publish has not stored
    // the pointer yet.
    self->group = g;
    switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            std::fprintf(
                stderr, "s120-airscan: announced as '%s' (%s, port %u)\n", self->name.c_str(),
                self->announcement.tls ? "_uscans._tcp" : "_uscan._tcp", self->announcement.port);
            break;
        case AVAHI_ENTRY_GROUP_COLLISION: {
            char* next = avahi_alternative_service_name(self->name.c_str());
            self->name = next;
            avahi_free(next);
            // Without the reset the group would still hold the old entry, and Publish would return
            // at its check for an empty group.
            avahi_entry_group_reset(g);
            self->Publish(avahi_entry_group_get_client(g));
            break;
        }
        case AVAHI_ENTRY_GROUP_FAILURE:
            std::fprintf(stderr, "s120-airscan: not announced: %s\n",
                         avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g))));
            break;
        default:
            break;
    }
}

void DnsSdAnnouncer::State::OnClient(AvahiClient* c, AvahiClientState state, void* cls) {
    auto* self = static_cast<State*>(cls);
    // The first callback runs before Start has the client's pointer from avahi_client_new, so it
    // is stored here too.
    self->client = c;
    switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self->Publish(c);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host's own name is being settled. The service is withdrawn but the group stays,
            // empty, so that Publish can fill it again on AVAHI_CLIENT_S_RUNNING.
            if (self->group)
                avahi_entry_group_reset(self->group);
            break;
        case AVAHI_CLIENT_CONNECTING:
            std::fprintf(stderr,
                         "s120-airscan: not announced: avahi-daemon is not running (serving "
                         "all the same; announcing once it starts)\n");
            break;
        case AVAHI_CLIENT_FAILURE:
            // The daemon went away: the entry group went with it; it is made again when the
            // daemon is back (the client was made with AVAHI_CLIENT_NO_FAIL).
            self->group = nullptr;
            std::fprintf(stderr, "s120-airscan: no longer announced: %s\n",
                         avahi_strerror(avahi_client_errno(c)));
            break;
    }
}

// Returns an announcer on every path, even when avahi cannot be set up; the caller need not treat
// that as an error.
std::unique_ptr<DnsSdAnnouncer> DnsSdAnnouncer::Start(Announcement announcement) {
    std::unique_ptr<DnsSdAnnouncer> announcer(new DnsSdAnnouncer);
    announcer->state_ = std::make_unique<State>();
    State& state = *announcer->state_;
    state.announcement = std::move(announcement);
    state.name = state.announcement.name;
    state.poll = avahi_threaded_poll_new();
    if (!state.poll) {
        std::fprintf(stderr, "s120-airscan: not announced: no memory for avahi\n");
        return announcer;
    }
    int error = 0;
    // The client's first callbacks come from inside avahi_client_new, on this thread, before the
    // poll thread runs; later ones on the poll thread.
    state.client = avahi_client_new(avahi_threaded_poll_get(state.poll), AVAHI_CLIENT_NO_FAIL,
                                    &State::OnClient, &state, &error);
    if (!state.client) {
        std::fprintf(stderr, "s120-airscan: not announced: %s\n", avahi_strerror(error));
        return announcer;
    }
    avahi_threaded_poll_start(state.poll);
    return announcer;
}

DnsSdAnnouncer::~DnsSdAnnouncer() {
    if (!state_ || !state_->poll)
        return;
    // Once the thread has stopped no callback can run, so the client and the state can be taken
    // down without locking.
    avahi_threaded_poll_stop(state_->poll);
    if (state_->client)
        avahi_client_free(state_->client);  // frees the entry group, which withdraws the service
    avahi_threaded_poll_free(state_->poll);
}

}  // namespace s120airscan
