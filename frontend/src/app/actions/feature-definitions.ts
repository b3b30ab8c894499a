// The front end's optional parts, as one fixed list given to the window's container; the feature
// registry reads it once at start.
import { InjectionToken } from '@angular/core';

export interface FeatureDefinition {
  id: string;
  /** The mode the feature has when its settings do not say. */
  mode: 'on' | 'off';
  /** Features that must be active first. */
  requires?: readonly string[];
}

export const FEATURE_DEFINITIONS = new InjectionToken<readonly FeatureDefinition[]>('FEATURE_DEFINITIONS');
