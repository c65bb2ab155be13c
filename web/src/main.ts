// Script load, in order: settings (read as their module loads) and the stored scale applied at
// once, the stored Discord switch sent to the core, the version choices, the module lists of the
// earlier key form moved to their loader's key, the tab lists' arrow keys, then the shell.
import '@fontsource-variable/inter/wght.css';
import './styles/icon-font.css';
import './styles/global.css';
import { mount } from 'svelte';
import { get } from 'svelte/store';
import { discordRpcEnabled, uiScale } from './lib/settings';
import { applyUiScale } from './lib/scale';
import { sendDiscordRpcEnabled } from './lib/commands';
import { initVersionChoices } from './lib/versions';
import { migrateModuleKeys } from './lib/modules';
import { installTabArrowKeys } from './lib/keyboard';
import App from './App.svelte';

applyUiScale(get(uiScale));
void sendDiscordRpcEnabled(get(discordRpcEnabled));
initVersionChoices();
migrateModuleKeys();
installTabArrowKeys(window);

const app = mount(App, { target: document.getElementById('app')! });

export default app;
