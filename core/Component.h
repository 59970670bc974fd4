#pragma once

#include <vector>

class TMessageClient;

// Smallest owner mechanism the program needs: a component is created with an owner, which
// frees it when the owner itself is destroyed (last created first). A windowed component
// answers HostedMessageClient() with the message window it hosts; the serial component walks
// its owner chain to find one.
class TComponent {
public:
    explicit TComponent(TComponent* AOwner);
    virtual ~TComponent();

    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int Index) const { return FComponents.at(Index); }

    // The message window this component hosts, or nullptr when it is not windowed.
    virtual TMessageClient* HostedMessageClient() { return nullptr; }

private:
    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent);

    TComponent* FOwner;
    std::vector<TComponent*> FComponents;
};
