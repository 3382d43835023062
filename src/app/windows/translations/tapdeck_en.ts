<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>tapdeck::MenuWindow</name>
    <message>
        <source>Tapdeck</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Accessibility access needed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Accessibility Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paired iPhones</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow new iPhones to pair</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow restart, shut down and log out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open at login</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Get Tapdeck for iPhone</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit Tapdeck</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove this iPhone. It will have to pair again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tapdeck::PairingAlert</name>
    <message>
        <source>Tapdeck</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Don’t Allow</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tapdeck::TrayIcon</name>
    <message>
        <source>Open Tapdeck Menu</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Welcome to Tapdeck</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow new iPhones to pair</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow restart, shut down and log out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open at login</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Get Tapdeck for iPhone</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit Tapdeck</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tapdeck::WelcomeWindow</name>
    <message>
        <source>Welcome to Tapdeck</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow Accessibility access</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>So Tapdeck can move the pointer and type.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Get Tapdeck on your iPhone</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Both devices need to be on the same Wi-Fi network.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>App Store</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pair your iPhone</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No system tray was found on this desktop, so Tapdeck shows no icon there.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Tapdeck Menu</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Done</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>texts</name>
    <message>
        <source>Restart and shut down are turned off in Tapdeck on your computer.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow “%1” to control this computer?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check that your iPhone shows the same code. Only allow iPhones you own: a paired iPhone can move the pointer, type and open apps on this computer.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your iPhone can’t find this computer. (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Tapdeck on your iPhone and choose this computer to pair.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Control this computer from your iPhone: trackpad, keyboard, shortcuts, media and more. Tapdeck lives in the system tray, look for </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose this computer in the iPhone app and check the code matches.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tapdeck can’t move the pointer or type on your computer: its X server offers no XTEST extension.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tapdeck can’t move the pointer or type on your computer: it runs a Wayland session. Log in to an X11 session instead.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tapdeck can’t move the pointer or type on your computer: no X server answers.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tapdeck can’t move the pointer or type on your computer.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This X server offers no XTEST extension, which Tapdeck needs to move the pointer, click and type for your iPhone.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This is a Wayland session: Tapdeck can move the pointer, click and type for your iPhone only in an X11 session.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No X server answers, so Tapdeck cannot move the pointer, click or type for your iPhone.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tapdeck cannot move the pointer, click or type for your iPhone here.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected to %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected to %1 devices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for your iPhone…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not visible on the network</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Starting…</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
