#pragma once

#include "QORDlgWindow.h"
#include "QOREventChoicePanel.h"

#include <string>
#include <vector>

// An application's window with an event choice panel under it. It hears the
// panel's OK and reads the choice at that moment; the panel tells it when it
// is destroyed.
class PanelHost : public QORDlgWindow {
public:
    class Panel : public QOREventChoicePanel {
    public:
        Panel(PanelHost* host) : QOREventChoicePanel(host, "EventChoice"), _host(host) {}
        ~Panel() override
        {
            if (_host)
                _host->panel = nullptr;
        }
        // The host goes first (a panel after OK waits for the loop).
        void ForgetHost() { _host = nullptr; }

    private:
        PanelHost* _host;
    };

    PanelHost() : QORDlgWindow(nullptr, "Host")
    {
        panel = new Panel(this);
        AddAnalyseNotificationCB(panel, panel->GetDiaOKNotification(),
                                 static_cast<QORAnalyseNotificationMethod>(&PanelHost::OnOK), nullptr);
    }

    ~PanelHost() override
    {
        if (panel)
            panel->ForgetHost();
    }

    void Fill(const std::vector<std::string>& names)
    {
        for (const std::string& name : names)
            panel->AddEventInList(name.c_str());
    }

    void OnOK(QORCommand* from, QORNotification*, void*)
    {
        okFrom = from;
        selectedAtOK.push_back(panel ? panel->GetSelected() : -100);
    }

    // Null once the panel is destroyed.
    Panel* panel = nullptr;
    QORCommand* okFrom = nullptr;
    std::vector<int> selectedAtOK;
};
