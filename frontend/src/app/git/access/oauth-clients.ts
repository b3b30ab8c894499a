// The OAuth client registrations of this build. They are settings of the build (CMake cache variables
// handed to the front end's bundler as defines), never written into the source; a build without them
// (the unit tests, the gallery) has empty values.
declare const ZELTO_GITHUB_CLIENT_ID: string | undefined;
declare const ZELTO_GITHUB_CLIENT_SECRET: string | undefined;
declare const ZELTO_GITLAB_CLIENT_ID: string | undefined;
declare const ZELTO_CODEBERG_CLIENT_ID: string | undefined;

export interface OAuthClients {
  githubClientId: string;
  githubClientSecret: string;
  gitlabClientId: string;
  codebergClientId: string;
}

export function oauthClients(): OAuthClients {
  return {
    githubClientId: typeof ZELTO_GITHUB_CLIENT_ID === 'string' ? ZELTO_GITHUB_CLIENT_ID : '',
    githubClientSecret: typeof ZELTO_GITHUB_CLIENT_SECRET === 'string' ? ZELTO_GITHUB_CLIENT_SECRET : '',
    gitlabClientId: typeof ZELTO_GITLAB_CLIENT_ID === 'string' ? ZELTO_GITLAB_CLIENT_ID : '',
    codebergClientId: typeof ZELTO_CODEBERG_CLIENT_ID === 'string' ? ZELTO_CODEBERG_CLIENT_ID : '',
  };
}
