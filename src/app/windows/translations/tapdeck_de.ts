<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>tapdeck::MenuWindow</name>
    <message>
        <source>Tapdeck</source>
        <translation>Tapdeck</translation>
    </message>
    <message>
        <source>Accessibility access needed</source>
        <translation>Zugriff für Eingaben nötig</translation>
    </message>
    <message>
        <source>Open Accessibility Settings</source>
        <translation>Hilfe zur Eingabe öffnen</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Verbunden</translation>
    </message>
    <message>
        <source>Paired iPhones</source>
        <translation>Gekoppelte iPhones</translation>
    </message>
    <message>
        <source>Allow new iPhones to pair</source>
        <translation>Neuen iPhones das Koppeln erlauben</translation>
    </message>
    <message>
        <source>Allow restart, shut down and log out</source>
        <translation>Neustart, Ausschalten und Abmelden erlauben</translation>
    </message>
    <message>
        <source>Open at login</source>
        <translation>Bei der Anmeldung öffnen</translation>
    </message>
    <message>
        <source>Get Tapdeck for iPhone</source>
        <translation>Tapdeck für das iPhone laden</translation>
    </message>
    <message>
        <source>Quit Tapdeck</source>
        <translation>Tapdeck beenden</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Trennen</translation>
    </message>
    <message>
        <source>Remove this iPhone. It will have to pair again.</source>
        <translation>Dieses iPhone entfernen. Es muss sich dann erneut koppeln.</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
</context>
<context>
    <name>tapdeck::PairingAlert</name>
    <message>
        <source>Tapdeck</source>
        <translation>Tapdeck</translation>
    </message>
    <message>
        <source>Allow</source>
        <translation>Erlauben</translation>
    </message>
    <message>
        <source>Don’t Allow</source>
        <translation>Nicht erlauben</translation>
    </message>
</context>
<context>
    <name>tapdeck::TrayIcon</name>
    <message>
        <source>Open Tapdeck Menu</source>
        <translation>Tapdeck-Menü öffnen</translation>
    </message>
    <message>
        <source>Welcome to Tapdeck</source>
        <translation>Willkommen bei Tapdeck</translation>
    </message>
    <message>
        <source>Allow new iPhones to pair</source>
        <translation>Neuen iPhones das Koppeln erlauben</translation>
    </message>
    <message>
        <source>Allow restart, shut down and log out</source>
        <translation>Neustart, Ausschalten und Abmelden erlauben</translation>
    </message>
    <message>
        <source>Open at login</source>
        <translation>Bei der Anmeldung öffnen</translation>
    </message>
    <message>
        <source>Get Tapdeck for iPhone</source>
        <translation>Tapdeck für das iPhone laden</translation>
    </message>
    <message>
        <source>Quit Tapdeck</source>
        <translation>Tapdeck beenden</translation>
    </message>
</context>
<context>
    <name>tapdeck::WelcomeWindow</name>
    <message>
        <source>Welcome to Tapdeck</source>
        <translation>Willkommen bei Tapdeck</translation>
    </message>
    <message>
        <source>Allow Accessibility access</source>
        <translation>Eingaben erlauben</translation>
    </message>
    <message>
        <source>So Tapdeck can move the pointer and type.</source>
        <translation>Damit Tapdeck den Zeiger bewegen und tippen kann.</translation>
    </message>
    <message>
        <source>Open Settings</source>
        <translation>Hilfe öffnen</translation>
    </message>
    <message>
        <source>Get Tapdeck on your iPhone</source>
        <translation>Tapdeck auf dein iPhone laden</translation>
    </message>
    <message>
        <source>Both devices need to be on the same Wi-Fi network.</source>
        <translation>Beide Geräte müssen im selben WLAN sein.</translation>
    </message>
    <message>
        <source>App Store</source>
        <translation>App Store</translation>
    </message>
    <message>
        <source>Pair your iPhone</source>
        <translation>Dein iPhone koppeln</translation>
    </message>
    <message>
        <source>No system tray was found on this desktop, so Tapdeck shows no icon there.</source>
        <translation>Auf diesem Desktop gibt es keinen Infobereich, daher zeigt Tapdeck dort kein Symbol.</translation>
    </message>
    <message>
        <source>Open Tapdeck Menu</source>
        <translation>Tapdeck-Menü öffnen</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
</context>
<context>
    <name>texts</name>
    <message>
        <source>Restart and shut down are turned off in Tapdeck on your computer.</source>
        <translation>Neustart und Ausschalten sind in Tapdeck auf deinem Computer ausgeschaltet.</translation>
    </message>
    <message>
        <source>Allow “%1” to control this computer?</source>
        <translation>„%1“ erlauben, diesen Computer zu steuern?</translation>
    </message>
    <message>
        <source>Check that your iPhone shows the same code. Only allow iPhones you own: a paired iPhone can move the pointer, type and open apps on this computer.</source>
        <translation>Prüfe, ob dein iPhone denselben Code zeigt. Erlaube nur iPhones, die dir gehören: Ein gekoppeltes iPhone kann auf diesem Computer den Zeiger bewegen, tippen und Apps öffnen.</translation>
    </message>
    <message>
        <source>Your iPhone can’t find this computer. (%1)</source>
        <translation>Dein iPhone kann diesen Computer nicht finden. (%1)</translation>
    </message>
    <message>
        <source>Open Tapdeck on your iPhone and choose this computer to pair.</source>
        <translation>Öffne Tapdeck auf deinem iPhone und wähle diesen Computer zum Koppeln.</translation>
    </message>
    <message>
        <source>Control this computer from your iPhone: trackpad, keyboard, shortcuts, media and more. Tapdeck lives in the system tray, look for </source>
        <translation>Steuere diesen Computer mit deinem iPhone: Trackpad, Tastatur, Kurzbefehle, Medien und mehr. Tapdeck findest du im Systembereich der Leiste, achte auf </translation>
    </message>
    <message>
        <source>Choose this computer in the iPhone app and check the code matches.</source>
        <translation>Wähle diesen Computer in der iPhone-App und prüfe, ob der Code übereinstimmt.</translation>
    </message>
    <message>
        <source>Tapdeck can’t move the pointer or type on your computer: its X server offers no XTEST extension.</source>
        <translation>Tapdeck kann auf deinem Computer weder den Zeiger bewegen noch tippen: Sein X-Server bietet keine XTEST-Erweiterung.</translation>
    </message>
    <message>
        <source>Tapdeck can’t move the pointer or type on your computer: it runs a Wayland session. Log in to an X11 session instead.</source>
        <translation>Tapdeck kann auf deinem Computer weder den Zeiger bewegen noch tippen: Er läuft mit einer Wayland-Sitzung. Melde dich stattdessen in einer X11-Sitzung an.</translation>
    </message>
    <message>
        <source>Tapdeck can’t move the pointer or type on your computer: no X server answers.</source>
        <translation>Tapdeck kann auf deinem Computer weder den Zeiger bewegen noch tippen: Kein X-Server antwortet.</translation>
    </message>
    <message>
        <source>Tapdeck can’t move the pointer or type on your computer.</source>
        <translation>Tapdeck kann auf deinem Computer weder den Zeiger bewegen noch tippen.</translation>
    </message>
    <message>
        <source>This X server offers no XTEST extension, which Tapdeck needs to move the pointer, click and type for your iPhone.</source>
        <translation>Dieser X-Server bietet keine XTEST-Erweiterung, die Tapdeck braucht, um für dein iPhone den Zeiger zu bewegen, zu klicken und zu tippen.</translation>
    </message>
    <message>
        <source>This is a Wayland session: Tapdeck can move the pointer, click and type for your iPhone only in an X11 session.</source>
        <translation>Dies ist eine Wayland-Sitzung: Tapdeck kann den Zeiger nur in einer X11-Sitzung für dein iPhone bewegen, klicken und tippen.</translation>
    </message>
    <message>
        <source>No X server answers, so Tapdeck cannot move the pointer, click or type for your iPhone.</source>
        <translation>Kein X-Server antwortet, daher kann Tapdeck für dein iPhone weder den Zeiger bewegen noch klicken oder tippen.</translation>
    </message>
    <message>
        <source>Tapdeck cannot move the pointer, click or type for your iPhone here.</source>
        <translation>Tapdeck kann hier für dein iPhone weder den Zeiger bewegen noch klicken oder tippen.</translation>
    </message>
    <message>
        <source>Connected to %1</source>
        <translation>Verbunden mit %1</translation>
    </message>
    <message>
        <source>Connected to %1 devices</source>
        <translation>Mit %1 Geräten verbunden</translation>
    </message>
    <message>
        <source>Waiting for your iPhone…</source>
        <translation>Warte auf dein iPhone …</translation>
    </message>
    <message>
        <source>Not visible on the network</source>
        <translation>Im Netzwerk nicht sichtbar</translation>
    </message>
    <message>
        <source>Starting…</source>
        <translation>Startet …</translation>
    </message>
</context>
</TS>
