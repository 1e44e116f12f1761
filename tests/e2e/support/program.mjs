// Setting up and tearing down one program's world: its keyring items and its private folders.
import { execFileSync } from 'node:child_process';
import { programRunsIn } from './page.mjs';

const SERVICE = 'com.dovazorezire.wrenly';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The keyring outlives a program run (and is shared by the files of one test run): each journey
// starts without the items it stores and leaves none behind.
export function clearSecrets(accounts = ['llm_api_key', 'ollama_url', 'cloud_api_base_url']) {
  for (const account of accounts) {
    try {
      execFileSync('secret-tool', ['clear', 'service', SERVICE, 'account', account], { stdio: 'ignore' });
    } catch {}
  }
}

export async function removeHome(home) {
  if (!home) return;
  for (let i = 0; i < 50 && programRunsIn(home.root); i++) await sleep(100);
  for (let i = 0; ; i++) {
    try {
      home.remove();
      return;
    } catch (err) {
      if (i >= 20) throw err;
      await sleep(100);
    }
  }
}
