// The page's WebGL, image and ligature facilities for the renderer; images and ligatures are
// fetched on first use.
import { WebglAddon } from '@xterm/addon-webgl';
import type { ImageFacility, RendererAddon, RendererDeps, WebglFacility } from './renderer.js';

export const browserAddons: Pick<RendererDeps, 'createWebgl' | 'loadImages' | 'loadLigatures'> = {
  // The add-on itself: its context-loss event is subscribed to by calling it.
  createWebgl: () => new WebglAddon() as unknown as WebglFacility,
  loadImages: async (storageLimitMb) => {
    const { ImageAddon } = await import('@xterm/addon-image');
    return new ImageAddon(
      storageLimitMb === undefined ? {} : { storageLimit: storageLimitMb },
    ) as unknown as ImageFacility;
  },
  loadLigatures: async () => {
    const { LigaturesAddon } = await import('@xterm/addon-ligatures');
    return new LigaturesAddon() as unknown as RendererAddon;
  },
};
