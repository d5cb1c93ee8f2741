#pragma once
// One room on screen. Its room (state, loading, paging, the live stream, sending) is a
// RoomConversation that this view owns; the view draws what it derives through MacRoomLayout at
// most once per frame and hands the user's input to it. The main window builds one per room id,
// so everything a room loaded or started goes with its view.

#include "rooms/roomconversation.h"

#include <QWidget>

class ImageService;
class MacRoomLayout;

class MacRoomView : public QWidget {
    Q_OBJECT
public:
    static constexpr int pageSize = RoomConversation::pageSize;

    MacRoomView(Session *session, const QString &roomId, ImageService *images, QWidget *parent = nullptr);
    ~MacRoomView() override;

    RoomConversation *conversation() const { return m_conversation; }
    MacRoomLayout *roomLayout() const { return m_layout; }
    const QString &roomID() const { return m_conversation->roomID(); }

    // Brings the screen up to date now instead of at the next frame (tests, benchmarks).
    void flushScreen();
    int screenUpdates() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void changed();
    void syncLayout();

    RoomConversation *m_conversation = nullptr;
    MacRoomLayout *m_layout = nullptr;
};
